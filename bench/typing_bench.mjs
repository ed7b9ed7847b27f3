#!/usr/bin/env node
// Typing benchmark: key presses in the body editor of a request whose raw body
// is 1 MiB, in Debian's Chromium on the page served by the real orvanel-bridge,
// beside the same key presses in a request with a 1 KiB body in the same run.
//
//   node bench/typing_bench.mjs build/orvanel-bridge [--keys 30] [--kib 1024]
//
// A key press's cost is the page's main-thread work from its keydown until
// the page is idle again (its handling, the view's update and the frame that
// shows it), read from a Chromium trace: the tasks of the page's main thread
// in the 400 ms after each keydown (keys are pressed 600 ms apart, so nothing
// else of it runs meanwhile), less what the page does in as long without a key. Prints the medians, the large body's against the one
// frame budget (16 ms) and against the small body. Needs the interface's
// browser test packages (scripts/npm-peers).
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { benchHome, benchWorkspace, startBridge as startBenchBridge } from './bridge.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [bridgeArg, ...rest] = process.argv.slice(2);
if (!bridgeArg) {
  console.error('usage: node bench/typing_bench.mjs <orvanel-bridge> [--keys N] [--kib N]');
  process.exit(2);
}
const opt = (name, dflt) => {
  const i = rest.indexOf(name);
  return i >= 0 ? Number(rest[i + 1]) : dflt;
};
const KEYS = opt('--keys', 30);
const KIB = opt('--kib', 1024);
const bridgeExe = resolve(bridgeArg);
const require = createRequire(join(here, '../apps/desktop/core/tests/interface/browser/package.json'));
const { chromium } = require('playwright-core');

const { work, env } = benchHome('orvanel-typing-bench-');

const startBridge = (args) => startBenchBridge(bridgeExe, env, args);

// A JSON body of about `kib` KiB, one short line per item.
function body(kib) {
  const lines = [];
  let size = 2;
  for (let i = 0; size < kib * 1024; i++) {
    const line = `  {"id": ${i}, "name": "item ${i}", "tags": ["a", "b", "c"], "ok": true},`;
    lines.push(line);
    size += line.length + 1;
  }
  return '[\n' + lines.join('\n') + '\n  {}\n]\n';
}

// The page's main-thread work in the window after each keydown of the trace.
function keyCosts(trace, windowMs, offsetMs = 0) {
  const events = trace.traceEvents;
  const mains = new Set(
    events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`)
  );
  const keydowns = events
    .filter((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'keydown' && mains.has(`${e.pid}:${e.tid}`))
    .sort((a, b) => a.ts - b.ts);
  if (keydowns.length === 0) return [];
  const main = `${keydowns[0].pid}:${keydowns[0].tid}`;
  const tasks = events
    .filter((e) => e.ph === 'X' && (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask') && `${e.pid}:${e.tid}` === main)
    .sort((a, b) => a.ts - b.ts);
  return keydowns.map((k) => {
    // From the start of the task that dispatched the keydown.
    const start = (tasks.filter((t) => t.ts <= k.ts && t.ts + t.dur >= k.ts).map((t) => t.ts)[0] ?? k.ts) + offsetMs * 1000;
    const end = start + windowMs * 1000;
    // The union of the tasks' spans (a task may run inside another).
    let busy = 0;
    let reach = start;
    for (const t of tasks) {
      const a = Math.max(t.ts, reach);
      const b = Math.min(t.ts + t.dur, end);
      if (b > a) {
        busy += b - a;
        reach = b;
      }
    }
    return busy / 1000;
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.floor(s.length / 2)];
};

try {
  const { root } = await benchWorkspace(
    bridgeExe,
    env,
    work,
    [['large', KIB], ['small', 1]].map(([name, kib]) => [
      name,
      { method: 'POST', url: 'http://127.0.0.1:1/', body: { kind: 'raw', content: body(kib), contentType: 'application/json' } }
    ])
  );

  const bridge = await startBridge([root]);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(bridge.url);
    await page.getByRole('treeitem').first().waitFor({ timeout: 30000 });
    const results = {};
    // Interleaved: small, large, small, large.
    for (const name of ['small', 'large', 'small', 'large']) {
      await page.getByRole('treeitem', { name }).first().click();
      const editor = page.getByRole('textbox', { name: 'Request body' });
      await editor.waitFor({ timeout: 30000 });
      await editor.click();
      await page.keyboard.press('Control+Home');
      await page.keyboard.press('End');
      await page.waitForTimeout(500);
      await browser.startTracing(page, { categories: ['devtools.timeline', 'toplevel'] });
      for (let i = 0; i < KEYS / 2; i++) {
        await page.keyboard.press('x');
        await page.waitForTimeout(600);
      }
      const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
      (results[name] ??= []).push(...keyCosts(trace, 400));
      (results.idle ??= []).push(...keyCosts(trace, 100, 450));
      // The tab is left with unsaved changes; the next round opens the other one.
    }
    // What the page does without a key, per 400 ms (from 100 ms windows well after each key).
    const idle = median(results.idle) * 4;
    const large = median(results.large) - idle;
    const small = median(results.small) - idle;
    console.log(`key presses: ${results.large.length} in each body, interleaved`);
    console.log(`body of ${(body(KIB).length / 1048576).toFixed(2)} MiB: median ${large.toFixed(2)} ms a key press (max ${Math.max(...results.large).toFixed(2)} ms)`);
    console.log(`body of 1 KiB: median ${small.toFixed(2)} ms a key press`);
    console.log(`(the page's own work without a key, taken off both: ${idle.toFixed(2)} ms per 400 ms)`);
    console.log(`ratio to the one-frame budget (16 ms): ${(large / 16).toFixed(2)} (aim: below 1)`);
    console.log(`ratio large / small body: ${(large / small).toFixed(2)}`);
  } finally {
    await browser.close();
    await bridge.stop();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
