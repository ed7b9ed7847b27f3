// Every dialog from the keyboard alone, in Chromium against the real bridge:
// each opens from a key (a shortcut, the palette, Tab and Enter on its button, a
// menu walked with the arrow keys), takes the focus, keeps Tab and Shift+Tab
// inside, is used with keys only, and closes with Escape or its own button,
// giving the focus back to where it was. No pointer is used after the page loads.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until, tempDir } from './harness.mjs';
import { fromPalette, ready } from './dialogs-support.mjs';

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

// The focus moves once what takes it is shown (a menu shows after it is laid
// out, a dialog after it is mounted): these wait until it is on the element
// called `name`, or inside the dialog called `label`, before the next key.
async function focusOn(page, name) {
  let now;
  await until(async () => (now = await focusedName(page)) === name, `the focus on "${name}"`).catch(() =>
    assert.fail(`the focus is on "${now}", not on "${name}"`)
  );
}

async function focusInside(page, label) {
  let now;
  await until(async () => (now = await focusedDialog(page)) === label, `the focus in "${label}"`).catch(() =>
    assert.fail(`the focus is in "${now}", not in "${label}"`)
  );
}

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

// The controls that Chromium's accessibility tree shows without a name (role and
// what it reads), in the whole page or in the dialog called `within`.
async function unnamedControls(page, within) {
  const roles = new Set(['textbox', 'searchbox', 'combobox', 'checkbox', 'radio', 'spinbutton', 'slider', 'switch', 'listbox', 'button', 'menuitem', 'tab', 'treeitem', 'link']);
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const inside = (n) => {
      if (within === undefined) return true;
      for (let p = n; p; p = byId.get(p.parentId)) if (p.role?.value === 'dialog' && p.name?.value === within) return true;
      return false;
    };
    return nodes
      .filter((n) => !n.ignored && roles.has(n.role?.value) && !(n.name?.value ?? '').trim() && inside(n))
      .map((n) => `${n.role.value} ${JSON.stringify(n.value?.value ?? '')}`);
  } finally {
    await cdp.detach();
  }
}

// Tab and Shift+Tab each go round the dialog `within` without leaving it.
async function staysInside(page, within) {
  assert.deepEqual(await unnamedControls(page, within), [], `the controls of "${within}" without a name`);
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
  await until(() => page.evaluate(() => !!document.activeElement?.closest('[role="menu"]')), 'the focus in the menu');
  for (let i = 0; i < 20 && (await focusedName(page)) !== name; i++) await page.keyboard.press('ArrowDown');
  await focusOn(page, name);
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
    await focusOn(page, 'git@… or https://… repository URL');
    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    assert.deepEqual((await bridge.log()).dialogs, []);
    await staysInside(page, 'Clone repository');
    await closesWithEscape(page, 'Clone repository', 'Clone repository…');

    // The import wizard.
    await tabTo(page, 'Import…', { back: true });
    await page.keyboard.press('Enter');
    await dialog(page, 'Import').waitFor();
    await focusInside(page, 'Import');
    await staysInside(page, 'Import');
    await closesWithEscape(page, 'Import', 'Import…');

    // The application menu walked with the arrow keys; Settings used from the keys.
    await tabTo(page, 'App menu');
    await page.keyboard.press('Enter');
    await focusOn(page, 'Open Folder…');
    await page.keyboard.press('ArrowUp');
    await focusOn(page, 'About Orvanel');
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
    await focusOn(page, 'Open Folder…');
    await page.keyboard.press('End');
    await focusOn(page, 'About Orvanel');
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
    await focusOn(page, 'App menu');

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

// A bridge with a new workspace called `name` open, the terms accepted, and a
// caller of its commands that fails the test on an error.
async function workspaceBridge(name) {
  const root = join(tempDir(), name);
  mkdirSync(root);
  const bridge = await startBridge([root]);
  const call = async (cmd, args) => {
    const r = await bridge.invoke(cmd, args);
    assert.ok(!('err' in r), `${cmd}: ${JSON.stringify(r)}`);
    return r.ok;
  };
  await call('accept_terms');
  await call('create_workspace', { root, name, seedSample: false });
  return { root, bridge, call };
}

// A peer that answers every request and counts them.
const peer = createServer((req, res) => {
  peer.hits = (peer.hits ?? 0) + 1;
  res.setHeader('Content-Type', 'application/json');
  res.end('{"ok":true}');
});
await new Promise((r) => peer.listen(0, '127.0.0.1', r));
after(() => peer.close());

test('in a workspace: prompts, cURL import, MCP connection, the runner, the audit, a value script and the script question', async () => {
  const { root, bridge, call } = await workspaceBridge('Keys');
  try {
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
    await until(() => page.evaluate(() => !!document.activeElement?.matches('[role="dialog"] input')), 'the focus in the name field');
    // Behind the prompt the page's shortcuts rest: no new tab, no send.
    await page.keyboard.press('Control+t');
    await page.keyboard.press('Control+Enter');
    assert.equal(await page.locator('[data-tab-id]').count(), 0);
    await page.keyboard.type('Orders');
    await staysInside(page, 'New folder');
    await page.keyboard.press('Enter');
    await until(() => existsSync(join(root, 'Orders')), 'the folder on disk');

    // Import from cURL: the name first, then the command, then Import.
    await fromPalette(page, 'Import from cURL');
    await dialog(page, 'Import from cURL').waitFor();
    await focusOn(page, 'Request name');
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
    await focusInside(page, 'Run collection');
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
    await until(async () => (await page.getByRole('textbox', { name: 'Address' }).inputValue()).endsWith('/hit'), 'the request open');
    peer.hits = 0;
    await page.keyboard.press('Control+Enter');
    await consent.waitFor();
    await page.keyboard.press('Escape');
    await consent.waitFor({ state: 'detached' });
    assert.equal(peer.hits, 0);
    await page.keyboard.press('Control+Enter');
    await consent.waitFor();
    await focusInside(page, 'Enable this script?');
    await page.keyboard.press('Enter');
    await until(() => peer.hits === 1, 'the send');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('in a request: the tree levels, the row and copy-as-code menus, the splitters, the key column and the duplicates editor', async () => {
  const { root, bridge, call } = await workspaceBridge('Panes');
  try {
    const folder = await call('create_folder', { parent: root, name: 'Orders' });
    await call('create_request', { dir: folder, name: 'list', protocol: 'http' });
    const top = await call('create_request', { dir: root, name: 'top', protocol: 'http' });
    await call('save_request', { path: top, request: { ...(await call('load_request', { path: top })), url: 'http://{{host}}/top' } });
    const v = (key, value) => ({ key, value, enabled: true, secret: false, script: false, reference: '' });
    const envPaths = {};
    for (const name of ['Dev', 'Prod']) {
      envPaths[name] = await call('create_environment', { root, name });
      const env = (await call('open_workspace', { root })).environments.find((e) => e.name === name);
      await call('save_environment', { path: envPaths[name], environment: { ...env, variables: [v('host', 'same.test')] } });
    }
    const { page, problems } = await ready(bridge);
    const tree = page.getByRole('tree', { name: 'Requests' });
    await tree.waitFor();

    // Rows carry their level: a folder's request one below it.
    const level = (name) => tree.getByRole('treeitem', { name }).getAttribute('aria-level');
    assert.equal(await level(/\bOrders\b/), '1');
    assert.equal(await level(/\btop\b/), '1');
    await tabTo(page, 'Expand');
    await page.keyboard.press('Enter');
    await tree.getByRole('treeitem', { name: /\blist\b/ }).waitFor();
    assert.equal(await level(/\blist\b/), '2');

    // A row's menu takes the focus, moves with the arrow keys, Home and End, and
    // gives the focus back on Escape; Tab closes it too.
    await tabTo(page, 'Request menu');
    await page.keyboard.press('Enter');
    const menu = page.getByRole('menu');
    await menu.waitFor();
    const items = await menu.getByRole('menuitem').evaluateAll((els) => els.filter((e) => !e.disabled).map((e) => e.textContent.trim()));
    assert.ok(items.length > 2, 'a menu of several items');
    await focusOn(page, items[0]);
    await page.keyboard.press('ArrowDown');
    await focusOn(page, items[1]);
    await page.keyboard.press('End');
    await focusOn(page, items.at(-1));
    await page.keyboard.press('ArrowDown');
    await focusOn(page, items[0]);
    await page.keyboard.press('ArrowUp');
    await focusOn(page, items.at(-1));
    await page.keyboard.press('Home');
    await focusOn(page, items[0]);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await focusOn(page, 'Request menu');
    await page.keyboard.press('Enter');
    await menu.waitFor();
    await focusOn(page, items[0]);
    await page.keyboard.press('Tab');
    await menu.waitFor({ state: 'detached' });
    await focusOn(page, 'Request menu');
    // The context-menu key on a row opens the same menu, and the focus comes back to the row.
    await tabTo(page, /\btop\b/);
    const row = await focusedName(page);
    await page.keyboard.press('Shift+F10');
    await menu.waitFor();
    await focusOn(page, items[0]);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await focusOn(page, row);

    // The request opened from its row; every control of each section, and of
    // each kind of body, has a name.
    await page.keyboard.press('Enter');
    await page.getByRole('textbox', { name: 'Address' }).waitFor();
    const named = async (where) => assert.deepEqual(await unnamedControls(page), [], `the controls without a name in ${where}`);
    for (const section of ['Params', 'Headers', 'Body', 'Auth', 'Cert', 'Pre-script', 'Post-script', 'Settings']) {
      await tabTo(page, section);
      await page.keyboard.press('Enter');
      await page.getByRole('tab', { name: section, exact: true, selected: true }).waitFor();
      await named(section);
      if (section !== 'Body') continue;
      const kind = () => page.evaluate(() => document.activeElement?.getAttribute('name') === 'body-kind' && document.activeElement.value);
      for (let i = 0; i < 20 && !(await kind()); i++) await page.keyboard.press('Tab');
      assert.equal(await kind(), 'none');
      for (const next of ['raw', 'formUrlencoded', 'multipart', 'file', 'graphql']) {
        await page.keyboard.press('ArrowRight');
        assert.equal(await kind(), next);
        await named(`a body of kind ${next}`);
      }
      await page.keyboard.press('ArrowRight');
      assert.equal(await kind(), 'none');
      await tabTo(page, 'Body', { back: true });
    }
    await tabTo(page, 'Headers', { back: true });
    await page.keyboard.press('Enter');

    // Copy as code: the list takes the focus, an item is chosen with the keys and
    // the focus is back on the button.
    await tabTo(page, 'Copy as code');
    await page.keyboard.press('Enter');
    await menu.waitFor();
    const targets = await menu.getByRole('menuitem').allTextContents();
    await focusOn(page, targets[0]);
    await page.keyboard.press('End');
    await focusOn(page, targets.at(-1));
    await page.keyboard.press('Home');
    await focusOn(page, targets[0]);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await focusOn(page, 'Copy as code');
    await page.keyboard.press('Enter');
    await menu.waitFor();
    await focusOn(page, targets[0]);
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    await until(async () => (await bridge.log()).clipboard.some((c) => c.includes('/top')), 'the copied code');
    await until(async () => (await focusedName(page)) === 'Copy as code', 'the focus back on the button');

    // The splitters move with the arrow keys (Shift for larger steps).
    const sidebar = page.locator('[data-pane=sidebar]');
    const width = async () => Math.round((await sidebar.boundingBox()).width);
    await tabTo(page, 'Resize sidebar', { back: true });
    const w0 = await width();
    await page.keyboard.press('ArrowRight');
    await until(async () => (await width()) === w0 + 10, 'the sidebar 10 px wider');
    await page.keyboard.press('Shift+ArrowLeft');
    await until(async () => (await width()) === w0 - 40, 'the sidebar 50 px narrower');
    const editorPane = page.getByRole('separator', { name: 'Resize request editor' });
    const before = Number(await editorPane.getAttribute('aria-valuenow'));
    await tabTo(page, 'Resize request editor');
    await page.keyboard.press(
      (await editorPane.getAttribute('aria-orientation')) === 'vertical' ? 'ArrowRight' : 'ArrowDown'
    );
    await until(async () => Number(await editorPane.getAttribute('aria-valuenow')) === before + 10, 'the request editor 10 px larger');

    // So does the key column's border, and its width is kept.
    const handle = page.getByRole('separator', { name: 'Resize key column' });
    const k0 = Number(await handle.getAttribute('aria-valuenow'));
    await tabTo(page, 'Resize key column');
    await page.keyboard.press('ArrowRight');
    await until(async () => Number(await handle.getAttribute('aria-valuenow')) === k0 + 10, 'the key column 10 px wider');
    await page.keyboard.press('Shift+ArrowLeft');
    await until(async () => (await page.evaluate(() => localStorage.getItem('orvanel:kvKeyW'))) === String(k0 - 40), 'the width kept');

    // The duplicates editor over the audit: a value changed from the keys alone.
    await tabTo(page, 'Environments menu', { back: true });
    await page.keyboard.press('Enter');
    await choose(page, 'Audit variables');
    await dialog(page, 'Audit Report').getByRole('heading', { name: 'Duplicate Values' }).waitFor();
    await tabTo(page, 'Edit duplicates', { within: 'Audit Report' });
    await page.keyboard.press('Enter');
    const editor = 'Edit Duplicates: host';
    await dialog(page, editor).waitFor();
    await staysInside(page, editor);
    await tabTo(page, 'Edit variable', { within: editor });
    await page.keyboard.press('Enter');
    await until(async () => (await focusedName(page)) === 'Variable value', 'the focus in the value field');
    await page.keyboard.press('Control+a');
    await page.keyboard.type('other.test');
    await tabTo(page, 'Save variable', { within: editor });
    await page.keyboard.press('Enter');
    const saved = () => Object.values(envPaths).filter((p) => readFileSync(p, 'utf8').includes('other.test')).length;
    await until(() => saved() === 1, 'the changed value saved');
    await focusInside(page, editor);
    await closesWithEscape(page, editor);
    await focusInside(page, 'Audit Report');
    await closesWithEscape(page, 'Audit Report', 'Environments menu');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

// Each step of the import wizard puts the focus on its first field, else on its
// primary button: Enter goes on with the import, never cancels it.
test('the import wizard from the keyboard: every step takes the focus where Enter goes on', async () => {
  const file = join(import.meta.dirname, '../../import/fixtures/shop.postman_collection.json');
  const cases = [
    // No workspace: the destination is asked for, and becomes a new workspace.
    { name: 'without a workspace', open: async (page) => tabTo(page, 'Import…', { back: true }), destination: true },
    // In a workspace: the files, then the summary.
    {
      name: 'in a workspace',
      workspace: true,
      open: async (page) => {
        await tabTo(page, 'Workspace menu', { back: true });
        await page.keyboard.press('Enter');
        await choose(page, 'Import…');
      }
    }
  ];
  for (const c of cases) {
    const { root, bridge } = c.workspace ? await workspaceBridge('Into') : { root: null, bridge: await startBridge() };
    try {
      const { page, problems } = await ready(bridge);
      if (root) await page.getByRole('button', { name: 'Workspace menu' }).waitFor();
      await c.open(page);
      if (!c.workspace) await page.keyboard.press('Enter');
      const wizard = dialog(page, 'Import');
      await wizard.waitFor();
      await focusOn(page, '/path/to/export.json, openapi.yaml or opencollection.yml');
      await page.keyboard.type(file);
      await page.keyboard.press('Enter');
      await wizard.getByText('shop.postman_collection.json').waitFor();
      await tabTo(page, 'Next', { within: 'Import' });
      await page.keyboard.press('Enter');
      const dest = c.destination ? join(tempDir(), 'Shop') : root;
      if (c.destination) {
        mkdirSync(dest);
        await until(async () => (await focusedName(page)) === '/path/to/workspace', `the destination field focused ${c.name}`);
        await page.keyboard.type(dest);
        await tabTo(page, 'Next', { within: 'Import' });
        await page.keyboard.press('Enter');
      }
      await wizard.getByText('1 file (auto-detected)').waitFor();
      await until(async () => (await focusedName(page)) === 'Import', `the focus on Import ${c.name}, not on "${await focusedName(page)}"`);
      await page.keyboard.press('Enter');
      await wizard.getByText(/Imported “Shop”/).waitFor();
      await until(async () => (await focusedName(page)) === 'Done', `the focus on Done ${c.name}`);
      await page.keyboard.press('Enter');
      await wizard.waitFor({ state: 'detached' });
      assert.ok(existsSync(join(dest, 'orvanel.workspace.yaml')), c.name);
      assert.deepEqual(problems, [], c.name);
    } finally {
      await bridge.stop();
    }
  }
});
