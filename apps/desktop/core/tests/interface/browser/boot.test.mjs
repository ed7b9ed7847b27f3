// The embedded interface in Debian's Chromium, served by the real orvanel-bridge:
// the start document runs under its policy, the command client finds the
// loopback carrier from the token in the address, calls commands and hears events.
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir, stackLevel, listening, menuEvent, quietUpdateCheck } from './harness.mjs';

test('the start document boots under its policy and the terms gate accepts through the core', async () => {
  const bridge = await startBridge();
  try {
    const { page, problems } = await openPage(bridge.url);
    await page.getByRole('heading', { name: 'Welcome to Orvanel' }).waitFor();
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    // The inline scripts asked for the theme and the window; the mounted page showed it again.
    await until(async () => (await bridge.log()).window.filter((a) => a === 'show').length >= 2, 'two shows');
    // The theme comes before the first show (the mounted page may set it again meanwhile).
    const shown = (await bridge.log()).window;
    assert.equal(shown[0], 'set_theme dark');
    assert.deepEqual(new Set(shown.slice(0, shown.indexOf('show'))), new Set(['set_theme dark']));
    await until(async () => (await page.$('#boot-splash')) === null, 'the splash to go');

    const agree = page.getByRole('button', { name: 'Agree & continue' });
    assert.equal(await agree.isDisabled(), true);
    // The gate lies above every dialog and menu, below the start splash.
    assert.equal(await stackLevel(agree), 200);
    await page.getByRole('checkbox').check();
    await agree.click();
    await page.getByRole('dialog', { name: 'Terms of Use' }).waitFor({ state: 'detached' });
    const acceptance = JSON.parse(readFileSync(join(bridge.userDir, 'terms-acceptance.json'), 'utf8'));
    assert.equal(acceptance.version, '2026-10-03');
    assert.equal((await bridge.invoke('terms_accepted')).ok, true);
    await page.getByText('No request open').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

// The folders the page's take_launch_path calls have answered with, as they come.
function tookLaunchPath(page) {
  const taken = [];
  page.on('response', async (r) => {
    if (new URL(r.url()).pathname !== '/invoke/take_launch_path') return;
    const answer = await r.json().catch(() => ({}));
    if (typeof answer.ok === 'string') taken.push(answer.ok);
  });
  return taken;
}

test('a second start reaches the page as "open-path" and the page takes the folder', async () => {
  const folder = tempDir();
  const bridge = await startBridge();
  try {
    // The page's commands in flight: one sent just before the page closes can still
    // reach the core after it, so the page is closed only once none is left.
    const inFlight = new Set();
    let lastSeen = Date.now();
    let taken;
    const { page, problems } = await openPage(bridge.url, (p) => {
      taken = tookLaunchPath(p);
      p.on('request', (r) => {
        if (!new URL(r.url()).pathname.startsWith('/invoke/')) return;
        inFlight.add(r);
        lastSeen = Date.now();
      });
      const done = (r) => inFlight.delete(r) && (lastSeen = Date.now());
      p.on('response', (r) => done(r.request()));
      p.on('requestfailed', done);
    });
    await page.getByText('No request open').waitFor();
    await until(async () => (await bridge.log()).window.filter((a) => a === 'show').length >= 2, 'the mount');
    await bridge.api('POST', '/test/launch', { args: [folder], cwd: '/' });
    await until(async () => (await bridge.log()).window.includes('set_focus'), 'the hand-over');
    // The page's listener took the pending folder: nothing is left for anyone else.
    await until(() => taken.includes(folder), 'the page to take the folder');
    const settled = () => until(async () => inFlight.size === 0 && Date.now() - lastSeen > 500, 'the page to settle');
    await settled();
    assert.deepEqual(await bridge.invoke('take_launch_path'), { ok: null });
    assert.deepEqual(problems, []);
    // Without a page listening, the folder stays pending.
    await settled();
    await page.close();
    await bridge.api('POST', '/test/launch', { args: [folder], cwd: '/' });
    assert.deepEqual(await bridge.invoke('take_launch_path'), { ok: folder });
  } finally {
    await bridge.stop();
  }
});

test('the terms links open through the opener and declining closes the window', async () => {
  const bridge = await startBridge();
  try {
    const { page } = await openPage(bridge.url);
    await page.getByRole('link', { name: 'Terms of Use' }).click();
    await until(async () => (await bridge.log()).opened.length === 1, 'the opener');
    assert.match((await bridge.log()).opened[0], /^https:\/\//);
    assert.equal(page.url(), bridge.url);
    await page.getByRole('button', { name: 'Decline & quit' }).click();
    await until(async () => (await bridge.log()).window.includes('close'), 'the close');
  } finally {
    await bridge.stop();
  }
});

test('the launch folder given to the bridge is the page\'s to take at boot', async () => {
  const folder = tempDir();
  const bridge = await startBridge([folder]);
  try {
    assert.ok(existsSync(folder));
    let taken;
    const { page } = await openPage(bridge.url, (p) => (taken = tookLaunchPath(p)));
    await page.getByText('No request open').waitFor();
    await until(async () => (await bridge.log()).window.filter((a) => a === 'show').length >= 2, 'the mount');
    await until(() => taken.includes(folder), 'the page to take the folder');
    assert.deepEqual(await bridge.invoke('take_launch_path'), { ok: null });
  } finally {
    await bridge.stop();
  }
});

test('behind the terms gate no key, Tab or native menu event reaches the page', async () => {
  // A workspace whose request tab comes back at start, addressed to a peer that counts its hits.
  let hits = 0;
  const peer = createServer((req, res) => {
    hits++;
    res.end('ok');
  });
  await new Promise((r) => peer.listen(0, '127.0.0.1', r));
  const root = join(tempDir(), 'Shop');
  mkdirSync(root);
  const bridge = await startBridge([root]);
  try {
    const ok = async (name, args) => {
      const r = await bridge.invoke(name, args);
      assert.ok(!('err' in r), `${name}: ${JSON.stringify(r)}`);
      return r.ok;
    };
    await ok('create_workspace', { root, name: 'Shop', seedSample: false });
    const path = await ok('create_request', { dir: root, name: 'Ping', protocol: 'http' });
    const stored = await ok('load_request', { path });
    await ok('save_request', { path, request: { ...stored, url: `http://127.0.0.1:${peer.address().port}/ping` } });

    const { page, problems } = await openPage('about:blank');
    await quietUpdateCheck(page);
    await page.addInitScript(
      ([root, path]) => {
        localStorage.setItem(`orvanel:openTabs:${root}`, JSON.stringify({ tabs: [{ type: 'request', path }], active: { type: 'request', path } }));
      },
      [root, path]
    );
    await page.goto(bridge.url);
    const gate = page.getByRole('dialog', { name: 'Terms of Use' });
    await gate.getByRole('heading', { name: 'Welcome to Orvanel' }).waitFor();
    // The workspace and its tab are restored behind the gate.
    const tabCount = () => page.locator('[data-tab-id]').count();
    await until(async () => (await tabCount()) === 1, 'the restored tab');
    const inGate = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"][aria-label="Terms of Use"]'));

    // Tab and Shift+Tab go round the gate's own controls only.
    const seen = new Set();
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.equal(await inGate(), true, `focus left the gate after ${key}`);
      seen.add(await page.evaluate(() => document.activeElement?.textContent?.trim() || document.activeElement?.getAttribute('type')));
    }
    assert.ok(seen.has('checkbox') && seen.has('Terms of Use') && seen.has('Decline & quit'), JSON.stringify([...seen]));

    // The page's shortcuts do nothing (from the check box: Ctrl+Enter on a link would follow it).
    await gate.getByRole('checkbox').focus();
    for (const key of ['Control+Enter', 'Control+t', 'Control+k', 'Control+o', 'Control+w', 'Control+Comma', 'Control+l', 'Control+f', 'Control+s']) {
      await page.keyboard.press(key);
      assert.equal(await inGate(), true, `focus left the gate after ${key}`);
    }
    // Nor do the native menu's events, each handled by the page behind the gate.
    await listening(page);
    for (const id of ['open_folder', 'settings', 'certificates', 'about', 'docs', 'check_updates', 'close_tab', 'close_folder'])
      await menuEvent(bridge, page, id);

    // Accepted from the keyboard alone: the page is the user's again.
    await gate.getByRole('checkbox').focus();
    await page.keyboard.press('Space');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Agree & continue');
    await page.keyboard.press('Enter');
    await gate.waitFor({ state: 'detached' });
    // A later menu event acts.
    await menuEvent(bridge, page, 'about');
    const about = page.getByRole('dialog', { name: 'About Orvanel' });
    await about.waitFor();
    await page.keyboard.press('Escape');
    await about.waitFor({ state: 'detached' });
    const log = await bridge.log();
    assert.deepEqual(log.dialogs, []);
    assert.deepEqual(log.opened, []);
    assert.equal(await tabCount(), 1);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await page.getByText('Checking for updates…').count(), 0);
    assert.equal(await page.getByPlaceholder('Filter requests').count(), 0);
    await page.locator('footer').getByRole('button', { name: 'Shop' }).waitFor();
    await until(async () => (await page.getByLabel('Address').inputValue()).endsWith('/ping'), 'the restored request');
    // Sending now reaches the peer once: the earlier Ctrl+Enter sent nothing.
    await page.keyboard.press('Control+Enter');
    await page.getByText('200', { exact: false }).first().waitFor();
    await until(() => hits === 1, 'the one send');
    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Command palette' }).waitFor();
    assert.equal(hits, 1);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
    peer.close();
  }
});
