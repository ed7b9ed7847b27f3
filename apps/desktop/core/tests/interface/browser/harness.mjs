// What every interface suite shares: a real orvanel-bridge on a temporary home,
// Debian's Chromium through playwright-core, and bounded waits.
//
// A suite is a file `<name>.test.mjs` beside this one; CTest runs each as
// `interface.browser.<name>` with the bridge's path as its argument.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

export const bridgeExe = process.argv[2];
if (!bridgeExe) throw new Error('usage: node <suite>.test.mjs <orvanel-bridge>');

const dirs = [];
export function tempDir() {
  const d = mkdtempSync(join(tmpdir(), 'orvanel-ui-'));
  dirs.push(d);
  return d;
}

// Starts the bridge with per-user folders inside a fresh home (or the given one,
// to restart on the same folders); `port` asks for a fixed port; `env` adds
// variables to the bridge's environment.
export async function startBridge(args = [], { home = tempDir(), port, env: extra = {} } = {}) {
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith('XDG_') || k === 'DBUS_SESSION_BUS_ADDRESS' || k === 'DISPLAY') delete env[k];
  Object.assign(env, {
    HOME: home,
    LOCALAPPDATA: join(home, 'local'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: join(home, 'run')
  }, extra);
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true });
  const child = spawn(bridgeExe, port ? ['--port', String(port), ...args] : args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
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

export const browser = await chromium.launchPersistentContext(tempDir(), {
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

// `before` sees the page before it loads (to listen from its first request on).
export async function openPage(url, before = () => {}) {
  const page = await browser.newPage();
  before(page);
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

export async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail('timed out waiting for ' + what);
}


// Until the core has said that the terms are accepted the gate covers the page
// and takes every key: suites that type first wait for it to go.
export async function pastGate(page) {
  await page.getByRole('dialog', { name: 'Terms of Use' }).waitFor({ state: 'detached', timeout: 15000 });
}

// Most suites start past the terms gate: accept through the core before the page loads.
export async function acceptTerms(bridge) {
  const r = await bridge.invoke('accept_terms');
  assert.ok(!('err' in r), 'accept_terms: ' + JSON.stringify(r));
}

// The stacking level of the fixed layer that holds an element (its z-index, as a number).
export async function stackLevel(locator) {
  return locator.evaluate((e) => {
    for (let n = e; n; n = n.parentElement) if (getComputedStyle(n).position === 'fixed') return Number(getComputedStyle(n).zIndex);
    return null;
  });
}
