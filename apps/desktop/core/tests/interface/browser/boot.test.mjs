// The embedded interface in Debian's Chromium, served by the real orvanel-bridge:
// the start document runs under its policy, the command client finds the
// loopback carrier from the token in the address, calls commands and hears events.
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir } from './harness.mjs';

test('the start document boots under its policy and the terms gate accepts through the core', async () => {
  const bridge = await startBridge();
  try {
    const { page, problems } = await openPage(bridge.url);
    await page.getByRole('heading', { name: 'Welcome to Orvanel' }).waitFor({ timeout: 15000 });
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

test('a second start reaches the page as "open-path" and the page takes the folder', async () => {
  const folder = tempDir();
  const bridge = await startBridge();
  try {
    // The page's commands in flight: one sent just before the page closes can still
    // reach the core after it, so the page is closed only once none is left.
    const inFlight = new Set();
    let lastSeen = Date.now();
    const { page, problems } = await openPage(bridge.url, (p) => {
      p.on('request', (r) => {
        if (!new URL(r.url()).pathname.startsWith('/invoke/')) return;
        inFlight.add(r);
        lastSeen = Date.now();
      });
      const done = (r) => inFlight.delete(r) && (lastSeen = Date.now());
      p.on('response', (r) => done(r.request()));
      p.on('requestfailed', done);
    });
    await page.getByText('No request open').waitFor({ timeout: 15000 });
    await until(async () => (await bridge.log()).window.filter((a) => a === 'show').length >= 2, 'the mount');
    await bridge.api('POST', '/test/launch', { args: [folder], cwd: '/' });
    await until(async () => (await bridge.log()).window.includes('set_focus'), 'the hand-over');
    // The page's listener took the pending folder: nothing is left for anyone else.
    const settled = () => until(async () => inFlight.size === 0 && Date.now() - lastSeen > 500, 'the page to settle');
    await new Promise((r) => setTimeout(r, 1500));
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
    const { page } = await openPage(bridge.url);
    await page.getByText('No request open').waitFor({ timeout: 15000 });
    await until(async () => (await bridge.log()).window.filter((a) => a === 'show').length >= 2, 'the mount');
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(await bridge.invoke('take_launch_path'), { ok: null });
  } finally {
    await bridge.stop();
  }
});
