// What every interface suite shares: a real orvanel-bridge on a temporary home,
// Debian's Chromium through playwright-core, and bounded waits.
//
// Every wait is for a state (an element, a file, an event the page has handled),
// bounded by WAIT_MS: long enough for a loaded two-core machine, where a step
// that takes a fraction of a second alone can take many seconds.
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

// The bound of every wait: Playwright's own (waitFor, click, fill, waitForFunction)
// and `until`'s.
export const WAIT_MS = 60000;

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
    const timer = setTimeout(() => reject(new Error('bridge did not start: ' + stderr)), WAIT_MS);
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
browser.setDefaultTimeout(WAIT_MS);
after(async () => {
  await browser.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

// `before` sees the page before it loads (to listen from its first request on).
export async function openPage(url, before = () => {}) {
  const page = await browser.newPage();
  await before(page);
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`)
    );
    // The core's events as the page hears them over its event streams: which
    // names each stream has a listener for, and how many events of each name
    // the page's listeners have run for (see `listening` and `delivered`).
    const Source = window.EventSource;
    const heard = { sources: [], handled: {} };
    window.__coreEvents = heard;
    window.EventSource = class extends Source {
      constructor(...args) {
        super(...args);
        this.names = new Set();
        heard.sources.push(this);
      }
      addEventListener(name, listener, options) {
        if (typeof listener !== 'function') return super.addEventListener(name, listener, options);
        this.names.add(name);
        const counted = function (e) {
          try {
            return listener.call(this, e);
          } finally {
            heard.handled[name] = (heard.handled[name] ?? 0) + 1;
          }
        };
        return super.addEventListener(name, counted, options);
      }
    };
    // Every notice the status bar shows, however briefly (see `shownNotice`).
    window.__notices = [];
    window.__noticeFrom = 0;
    let last = '';
    new MutationObserver(() => {
      const text = [...document.querySelectorAll('footer [role="status"], footer [role="alert"]')]
        .map((el) => el.textContent.trim())
        .join(' ');
      if (text !== last && text) window.__notices.push(text);
      last = text;
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await page.goto(url);
  return { page, problems };
}

// A check made just now: the page's own timed update check, 3 s after its mount,
// ends at once. While a check runs a manual one does nothing, and on a loaded
// machine the two could meet. Pass it as `openPage`'s `before`.
export const quietUpdateCheck = (page) =>
  page.addInitScript(() => localStorage.setItem('orvanel:lastUpdateCheck', String(Date.now())));

// Waits until the status bar has shown `text` after the notices already waited
// for. Information goes after a moment, and on a loaded machine that moment can
// pass before a check reaches the page: what was shown is recorded as it shows.
export async function shownNotice(page, text, ms = WAIT_MS) {
  await page
    .waitForFunction(
      (t) => {
        const i = window.__notices.indexOf(t, window.__noticeFrom);
        if (i < 0) return false;
        window.__noticeFrom = i + 1;
        return true;
      },
      text,
      { timeout: ms }
    )
    .catch(async () => {
      assert.fail(`no notice "${text}"; shown: ${JSON.stringify(await page.evaluate(() => window.__notices))}`);
    });
}

// The events the page listens to from its start on: the native menu's, a later
// start's folder and the window's close request.
export const PAGE_EVENTS = [
  'menu:open-folder', 'menu:close-folder', 'menu:close-tab', 'menu:settings', 'menu:certificates',
  'menu:about', 'menu:check-updates', 'menu:docs', 'open-path', 'window:close-requested'
];

// Waits until the page listens for the core's events `names` on an open stream:
// an event the core sends before that reaches nobody.
export async function listening(page, names = PAGE_EVENTS) {
  await page.waitForFunction(
    (names) => window.__coreEvents.sources.some((s) => s.readyState === 1 && names.every((n) => s.names.has(n))),
    names,
    { polling: 50 }
  );
}

// Runs `send`, which makes the core send the event `name`, once the page
// listens for it, and waits until the page's listener has run for it: the core's
// events arrive on their own stream, some time after the command that sent
// them has answered.
export async function delivered(page, name, send) {
  await listening(page, [name]);
  const count = () => page.evaluate((name) => window.__coreEvents.handled[name] ?? 0, name);
  const before = await count();
  await send();
  await page
    .waitForFunction(([name, n]) => (window.__coreEvents.handled[name] ?? 0) > n, [name, before], { polling: 50 })
    .catch(async () => assert.fail(`the page did not handle ${name}: ${JSON.stringify(await page.evaluate(() => window.__coreEvents.handled))}`));
}

// The native menu's item `id` chosen, and its event handled by the page.
export const menuEvent = (bridge, page, id) =>
  delivered(page, `menu:${id.replaceAll('_', '-')}`, () => bridge.api('POST', '/test/menu', { id }));

export async function until(check, what, ms = WAIT_MS) {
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
  await page.getByRole('dialog', { name: 'Terms of Use' }).waitFor({ state: 'detached' });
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
