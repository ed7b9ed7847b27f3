#!/usr/bin/env node
// Collection runner benchmark: the interface's runner over N saved requests
// against a loopback server, beside the same N requests sent by `orvanel run`
// one after another (one process per request, as a shell script would).
//
//   node bench/runner_bench.mjs [--requests 1000] [--build build]
//
// The runner runs in Debian's Chromium (playwright-core of the interface
// suites) on the page served by the real orvanel-bridge; its time is from
// pressing Run to the run's end. Prints both wall times, the requests per
// second and the ratio. Needs a built `orvanel` and `orvanel-bridge`, and the
// suites' npm packages (scripts/npm-peers).
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import http from 'node:http';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { benchHome, benchWorkspace, startBridge as startBenchBridge } from './bridge.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, '..');
const opt = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i < 0 ? dflt : process.argv[i + 1];
};
const N = Number(opt('--requests', '1000'));
const build = resolve(top, opt('--build', 'build'));
const orvanel = join(build, 'orvanel');
const bridgeExe = join(build, 'orvanel-bridge');
const require = createRequire(join(top, 'apps/desktop/core/tests/interface/browser/package.json'));
const { chromium } = require('playwright-core');

const { work, env } = benchHome('orvanel-runner-bench-');

// The loopback API: every GET answers the same small JSON body.
let served = 0;
const server = http.createServer((req, res) => {
  served++;
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end('{"ok":true}');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

const startBridge = (args) => startBenchBridge(bridgeExe, env, args);

// One `orvanel run` (asynchronously: this process serves the API meanwhile).
function runOnce(path, root) {
  return new Promise((ok, fail) => {
    const child = spawn(orvanel, ['run', path, '--workspace', root], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.once('exit', (code) => (code === 0 ? ok() : fail(new Error(`orvanel run failed (${code}): ${stderr}`))));
  });
}

try {
  // The workspace: N GET requests at the workspace root.
  const { root, paths } = await benchWorkspace(
    bridgeExe,
    env,
    work,
    Array.from({ length: N }, (_, i) => [`r${String(i).padStart(4, '0')}`, { method: 'GET', url: `${base}/item/${i}` }])
  );

  // `orvanel run`, one process per request.
  served = 0;
  let t0 = performance.now();
  for (const path of paths) await runOnce(path, root);
  const cliMs = performance.now() - t0;
  if (served !== N) throw new Error(`orvanel run sent ${served} of ${N}`);

  // The runner in the page.
  const bridge = await startBridge([root]);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const page = await browser.newPage();
    await page.goto(bridge.url);
    await page.getByRole('treeitem').first().waitFor({ timeout: 30000 });
    await page.getByRole('button', { name: 'Workspace menu' }).click();
    await page.getByRole('menuitem', { name: 'Run all requests' }).click();
    const dialog = page.getByRole('dialog', { name: 'Run collection' });
    await dialog.waitFor();
    served = 0;
    t0 = performance.now();
    await dialog.getByRole('button', { name: 'Run', exact: true }).click();
    // The end is looked for ten times a second: a locator's wait would query
    // the roles of the whole result list on every frame of the run, on the
    // page's main thread that the run itself needs.
    await page.waitForFunction(
      () => [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent.trim() === 'Re-run'),
      null,
      { polling: 100, timeout: 600000 }
    );
    const runnerMs = performance.now() - t0;
    if (served !== N) throw new Error(`the runner sent ${served} of ${N}`);
    const rate = (ms) => ((N / ms) * 1000).toFixed(0);
    console.log(`requests:          ${N}`);
    console.log(`orvanel run x ${N}: ${(cliMs / 1000).toFixed(2)} s (${rate(cliMs)} req/s)`);
    console.log(`collection runner: ${(runnerMs / 1000).toFixed(2)} s (${rate(runnerMs)} req/s)`);
    console.log(`runner / orvanel run: ${(runnerMs / cliMs).toFixed(3)} (below 1 is faster)`);
  } finally {
    await browser.close();
    await bridge.stop();
  }
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
