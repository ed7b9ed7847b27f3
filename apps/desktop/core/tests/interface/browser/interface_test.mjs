// The embedded interface in Debian's Chromium, served by the real orvanel-bridge:
// the start document runs under its policy, the command client finds the
// loopback carrier from the token in the address, calls commands and hears events.
//
//   node interface_test.mjs <orvanel-bridge>
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, mkdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const bridgeExe = process.argv[2];
if (!bridgeExe) throw new Error('usage: node interface_test.mjs <orvanel-bridge>');

const dirs = [];
function tempDir() {
  const d = mkdtempSync(join(tmpdir(), 'orvanel-ui-'));
  dirs.push(d);
  return d;
}

async function startBridge(args = []) {
  const home = tempDir();
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith('XDG_') || k === 'DBUS_SESSION_BUS_ADDRESS' || k === 'DISPLAY') delete env[k];
  Object.assign(env, {
    HOME: home,
    LOCALAPPDATA: join(home, 'local'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: join(home, 'run')
  });
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true });
  const child = spawn(bridgeExe, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('bridge did not start: ' + stderr)), 20000);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once('exit', (code) => reject(new Error(`bridge ended with ${code}: ${stderr}`)));
  });
  const base = new URL(url);
  const token = base.searchParams.get('token');
  const api = async (method, path, body) => {
    const r = await fetch(new URL(path, base), {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body)
    });
    return r.json();
  };
  return {
    url,
    home,
    userDir: join(env.LOCALAPPDATA, 'com.orvanel.app'),
    api,
    log: () => api('GET', '/test/log'),
    invoke: (name, args = {}) => api('POST', '/invoke/' + encodeURIComponent(name), args),
    stop: () => new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
      setTimeout(() => child.kill('SIGKILL'), 10000).unref();
    })
  };
}

const browser = await chromium.launchPersistentContext(tempDir(), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'
  ]
});
after(async () => {
  await browser.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

async function openPage(url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`)
    );
  });
  await page.goto(url);
  return { page, problems };
}

async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail('timed out waiting for ' + what);
}

test('the start document boots under its policy and the terms gate accepts through the core', async () => {
  const bridge = await startBridge();
  try {
    const { page, problems } = await openPage(bridge.url);
    await page.getByRole('heading', { name: 'Welcome to Orvanel' }).waitFor({ timeout: 15000 });
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    // The inline scripts asked for the theme and the window; the mounted page showed it again.
    await until(async () => (await bridge.log()).window.filter((a) => a === 'show').length >= 2, 'two shows');
    assert.deepEqual((await bridge.log()).window.slice(0, 2), ['set_theme dark', 'show']);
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
    const { page, problems } = await openPage(bridge.url);
    await page.getByText('No request open').waitFor({ timeout: 15000 });
    await until(async () => (await bridge.log()).window.filter((a) => a === 'show').length >= 2, 'the mount');
    await bridge.api('POST', '/test/launch', { args: [folder], cwd: '/' });
    await until(async () => (await bridge.log()).window.includes('set_focus'), 'the hand-over');
    // The page's listener took the pending folder: nothing is left for anyone else.
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(await bridge.invoke('take_launch_path'), { ok: null });
    assert.deepEqual(problems, []);
    // Without a page listening, the folder stays pending.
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
