// Every dialog from the keyboard alone, in Chromium against the real bridge:
// each opens from a key (a shortcut, the palette, Tab and Enter on its button, a
// menu walked with the arrow keys), takes the focus, keeps Tab and Shift+Tab
// inside, is used with keys only, and closes with Escape or its own button,
// giving the focus back to where it was. No pointer is used after the page loads.
import { existsSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until, tempDir } from './harness.mjs';
import { ready } from './dialogs-support.mjs';

// What the focused element is called: its accessible label, else its text, else its placeholder.
const focusedName = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return '';
    return (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || '').replace(/\s+/g, ' ').trim();
  });

// The label of the dialog holding the focus, or null.
const focusedDialog = (page) =>
  page.evaluate(() => document.activeElement?.closest('[role="dialog"]')?.getAttribute('aria-label') ?? null);

// Tab (or Shift+Tab) until the focused element is called `name` (a text or a
// pattern); with `within`, every stop must lie inside that dialog.
async function tabTo(page, name, { back = false, within, max = 80 } = {}) {
  const matches = (n) => (typeof name === 'string' ? n === name : name.test(n));
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    if (within !== undefined) assert.equal(await focusedDialog(page), within, `Tab left the dialog "${within}"`);
    if (matches(await focusedName(page))) return;
  }
  assert.fail(`no focusable element called ${name}; ended on "${await focusedName(page)}"`);
}

// Tab and Shift+Tab each go round the dialog `within` without leaving it.
async function staysInside(page, within) {
  for (const key of ['Tab', 'Shift+Tab']) {
    const seen = [];
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press(key);
      assert.equal(await focusedDialog(page), within, `${key} left the dialog "${within}"`);
      const at = await page.evaluate(() => {
        const el = document.activeElement;
        const all = [...document.querySelectorAll('*')];
        return all.indexOf(el);
      });
      if (seen.includes(at)) break;
      seen.push(at);
    }
    assert.ok(seen.length > 0 && seen.length < 60, `${key} went round "${within}"`);
  }
}

// Arrow down a menu that has the focus to the item called `name`, and choose it.
async function choose(page, name) {
  await page.getByRole('menu').waitFor();
  for (let i = 0; i < 20 && (await focusedName(page)) !== name; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await focusedName(page), name);
  await page.keyboard.press('Enter');
}

async function fromPalette(page, title) {
  await page.keyboard.press('Control+k');
  await page.getByRole('dialog', { name: 'Command palette' }).waitFor();
  await page.keyboard.type(title);
  await page.keyboard.press('Enter');
}

const dialog = (page, name) => page.getByRole('dialog', { name, exact: true });

async function closesWithEscape(page, name, focusAfter) {
  await page.keyboard.press('Escape');
  await dialog(page, name).waitFor({ state: 'detached' });
  if (focusAfter !== undefined) await until(async () => (await focusedName(page)) === focusAfter, `the focus back on "${focusAfter}"`);
}

test('without a workspace: clone, import, the application menu, settings, about, certificates, cookies and the palette', async () => {
  const bridge = await startBridge();
  try {
    const { page, problems } = await ready(bridge);

    // Clone: its field takes the focus; blanks do nothing; Escape gives the focus back.
    await tabTo(page, 'Clone repository…');
    await page.keyboard.press('Enter');
    await dialog(page, 'Clone repository').waitFor();
    assert.equal(await focusedName(page), 'git@… or https://… repository URL');
    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    assert.deepEqual((await bridge.log()).dialogs, []);
    await staysInside(page, 'Clone repository');
    await closesWithEscape(page, 'Clone repository', 'Clone repository…');

    // The import wizard.
    await tabTo(page, 'Import…', { back: true });
    await page.keyboard.press('Enter');
    await dialog(page, 'Import').waitFor();
    assert.equal(await focusedDialog(page), 'Import');
    await staysInside(page, 'Import');
    await closesWithEscape(page, 'Import', 'Import…');

    // The application menu walked with the arrow keys; Settings used from the keys.
    await tabTo(page, 'App menu');
    await page.keyboard.press('Enter');
    assert.equal(await focusedName(page), 'Open Folder…');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedName(page), 'About Orvanel');
    await page.keyboard.press('Home');
    await choose(page, 'Settings…');
    await dialog(page, 'Settings').waitFor();
    await tabTo(page, 'Light', { within: 'Settings' });
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    await tabTo(page, 'Dark', { back: true, within: 'Settings' });
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    await staysInside(page, 'Settings');
    await closesWithEscape(page, 'Settings', 'App menu');

    // About, from the menu's last item, closed with its own button.
    await page.keyboard.press('Enter');
    await page.keyboard.press('End');
    assert.equal(await focusedName(page), 'About Orvanel');
    await page.keyboard.press('Enter');
    await dialog(page, 'About Orvanel').waitFor();
    await tabTo(page, 'Close', { within: 'About Orvanel' });
    await tabTo(page, 'Close', { within: 'About Orvanel' });
    await page.keyboard.press('Enter');
    await dialog(page, 'About Orvanel').waitFor({ state: 'detached' });
    await until(async () => (await focusedName(page)) === 'App menu', 'the focus back on the menu button');
    // Escape closes a menu without choosing, and the focus goes back to its button.
    await page.keyboard.press('Enter');
    await page.getByRole('menu').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    assert.equal(await focusedName(page), 'App menu');

    // Certificates from the palette: a rule added and typed into; Escape asks first.
    await fromPalette(page, 'Certificates');
    await dialog(page, 'Certificates').waitFor();
    await tabTo(page, /Add certificate/, { within: 'Certificates' });
    await page.keyboard.press('Enter');
    await tabTo(page, /^Host/, { within: 'Certificates' });
    await page.keyboard.type('api.example.test');
    await staysInside(page, 'Certificates');
    await page.keyboard.press('Escape');
    await dialog(page, 'Certificates').getByText('Discard unsaved changes?').waitFor();
    await tabTo(page, 'Discard', { within: 'Certificates' });
    await page.keyboard.press('Enter');
    await dialog(page, 'Certificates').waitFor({ state: 'detached' });

    // Cookies: one set from the form, deleted through its question, the focus back in the dialog.
    await fromPalette(page, 'Manage cookies');
    await dialog(page, 'Cookies').waitFor();
    await tabTo(page, 'Domain', { within: 'Cookies' });
    await page.keyboard.type('example.test');
    await tabTo(page, 'Name', { within: 'Cookies' });
    await page.keyboard.type('session');
    await tabTo(page, 'Value', { within: 'Cookies' });
    await page.keyboard.type('abc');
    await page.keyboard.press('Enter');
    await dialog(page, 'Cookies').getByText('session', { exact: true }).waitFor();
    await tabTo(page, 'Delete', { within: 'Cookies', back: true });
    await page.keyboard.press('Enter');
    const question = dialog(page, 'Delete cookie?');
    await question.waitFor();
    await staysInside(page, 'Delete cookie?');
    await page.keyboard.press('Enter');
    await question.waitFor({ state: 'detached' });
    await dialog(page, 'Cookies').getByText('No cookies stored.', { exact: false }).waitFor();
    await until(async () => (await focusedDialog(page)) === 'Cookies', 'the focus back in the cookies dialog');
    await closesWithEscape(page, 'Cookies');

    // The palette: the arrow keys choose, Escape closes; behind it no shortcut acts.
    await page.keyboard.press('Control+k');
    await dialog(page, 'Command palette').waitFor();
    await page.keyboard.press('Control+t');
    await page.keyboard.press('Control+o');
    await staysInside(page, 'Command palette');
    await closesWithEscape(page, 'Command palette');
    assert.equal(await page.locator('[data-tab-id]').count(), 0);
    assert.deepEqual((await bridge.log()).dialogs, []);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

// A peer that answers every request and counts them.
const peer = createServer((req, res) => {
  peer.hits = (peer.hits ?? 0) + 1;
  res.setHeader('Content-Type', 'application/json');
  res.end('{"ok":true}');
});
await new Promise((r) => peer.listen(0, '127.0.0.1', r));
after(() => peer.close());

test('in a workspace: prompts, cURL import, MCP connection, the runner, the audit, a value script and the script question', async () => {
  const root = join(tempDir(), 'Keys');
  mkdirSync(root);
  const bridge = await startBridge([root]);
  try {
    const call = async (name, args) => {
      const r = await bridge.invoke(name, args);
      assert.ok(!('err' in r), `${name}: ${JSON.stringify(r)}`);
      return r.ok;
    };
    await call('accept_terms');
    await call('create_workspace', { root, name: 'Keys', seedSample: false });
    const path = await call('create_request', { dir: root, name: 'scripted', protocol: 'http' });
    const stored = await call('load_request', { path });
    await call('save_request', {
      path,
      request: { ...stored, url: `http://127.0.0.1:${peer.address().port}/hit`, preScript: 'ov.variables.set("k", "v");' }
    });
    await call('create_environment', { root, name: 'Dev' });
    const { page, problems } = await ready(bridge);
    await page.getByRole('tree', { name: 'Requests' }).waitFor();

    // A prompt from the palette: typed and confirmed with Enter.
    await fromPalette(page, 'New folder');
    await dialog(page, 'New folder').waitFor();
    await page.keyboard.type('Orders');
    await staysInside(page, 'New folder');
    await page.keyboard.press('Enter');
    await until(() => existsSync(join(root, 'Orders')), 'the folder on disk');

    // Import from cURL: the name first, then the command, then Import.
    await fromPalette(page, 'Import from cURL');
    await dialog(page, 'Import from cURL').waitFor();
    assert.equal(await focusedName(page), 'Request name');
    await page.keyboard.type('Health');
    await tabTo(page, 'curl command', { within: 'Import from cURL' });
    await page.keyboard.type(`curl http://127.0.0.1:${peer.address().port}/health`);
    await tabTo(page, 'Import', { within: 'Import from cURL' });
    await page.keyboard.press('Enter');
    await page.getByRole('treeitem', { name: 'Health' }).waitFor();

    // The MCP connection dialog from the status bar.
    await tabTo(page, /^Connect MCP/);
    await page.keyboard.press('Enter');
    await dialog(page, 'Connect MCP').waitFor();
    await staysInside(page, 'Connect MCP');
    await closesWithEscape(page, 'Connect MCP', 'Connect MCP');

    // The runner from the workspace menu: run with Enter, closed with Escape.
    await tabTo(page, 'Workspace menu', { back: true });
    await page.keyboard.press('Enter');
    await choose(page, 'Run all requests');
    await dialog(page, 'Run collection').waitFor();
    await staysInside(page, 'Run collection');
    await tabTo(page, 'Run', { within: 'Run collection' });
    await page.keyboard.press('Enter');
    const consent = dialog(page, 'Enable this script?');
    await consent.waitFor();
    await page.keyboard.press('Escape');
    await consent.waitFor({ state: 'detached' });
    assert.equal(await focusedDialog(page), 'Run collection');
    await closesWithEscape(page, 'Run collection', 'Workspace menu');

    // The audit of the variables, from the environments' menu.
    await tabTo(page, 'Environments menu', { back: true });
    await page.keyboard.press('Enter');
    await choose(page, 'Audit variables');
    await dialog(page, 'Audit Report').waitFor();
    await staysInside(page, 'Audit Report');
    await closesWithEscape(page, 'Audit Report', 'Environments menu');

    // A value script of the environment: written in its editor and saved.
    await tabTo(page, /\bDev\b/);
    await page.keyboard.press('Enter');
    await tabTo(page, 'ƒx scripted value');
    await page.keyboard.press('Enter');
    await dialog(page, 'Scripted value').waitFor();
    await tabTo(page, 'Script', { within: 'Scripted value' });
    await page.keyboard.type('1 + 1');
    await staysInside(page, 'Scripted value');
    await tabTo(page, 'Save', { within: 'Scripted value' });
    await page.keyboard.press('Enter');
    await dialog(page, 'Scripted value').waitFor({ state: 'detached' });
    await until(async () => (await focusedName(page)) === 'ƒx scripted value', 'the focus back on the ƒx button');

    // The script question before a send: Escape refuses, Enter allows.
    await tabTo(page, /\bscripted\b/, { back: true });
    await page.keyboard.press('Enter');
    await page.getByRole('textbox', { name: 'Address' }).waitFor();
    peer.hits = 0;
    await page.keyboard.press('Control+Enter');
    await consent.waitFor();
    await page.keyboard.press('Escape');
    await consent.waitFor({ state: 'detached' });
    assert.equal(peer.hits, 0);
    await page.keyboard.press('Control+Enter');
    await consent.waitFor();
    await page.keyboard.press('Enter');
    await until(() => peer.hits === 1, 'the send');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
