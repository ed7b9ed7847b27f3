#!/usr/bin/env node
// Request tree benchmark: opening a 10,000-request workspace in Chromium until
// its tree is shown, beside `orvanel ls --json` on the same workspace in the
// same run; then scrolling the whole expanded tree, 240 px per frame.
//
//   node bench/tree_bench.mjs build/orvanel-bridge build/orvanel [--requests 10000] [--folders 200] [--runs 3]
//
// Needs the interface's browser test packages (scripts/npm-peers) and Debian's
// Chromium. Prints the times and the ratios: opening aims at 3x the listing or
// less; scrolling at an average frame time within the 16 ms budget. A plain
// static list scrolled the same way shows what the machine's rendering costs.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [bridgePath, orvanelPath, ...rest] = process.argv.slice(2);
if (!bridgePath || !orvanelPath) {
  console.error('usage: node bench/tree_bench.mjs <orvanel-bridge> <orvanel> [--requests N] [--folders N] [--runs N]');
  process.exit(2);
}
const opt = (name, dflt) => {
  const i = rest.indexOf(name);
  return i >= 0 ? Number(rest[i + 1]) : dflt;
};
const requests = opt('--requests', 10000);
const folders = opt('--folders', 200);
const runs = opt('--runs', 3);

// The harness reads the bridge from argv[2].
process.argv[2] = resolve(bridgePath);
const { startBridge, browser, tempDir, acceptTerms } = await import(
  '../apps/desktop/core/tests/interface/browser/harness.mjs'
);

const ws = join(tempDir(), 'big');
mkdirSync(ws);
execFileSync('python3', [join(here, 'gen_workspace.py'), ws, '--requests', String(requests), '--folders', String(folders)]);

function lsOnce(home) {
  const t0 = performance.now();
  const r = spawnSync(resolve(orvanelPath), ['ls', '--json', '--workspace', ws], {
    env: { ...process.env, HOME: home, LOCALAPPDATA: join(home, 'local'), XDG_DATA_HOME: join(home, 'data') },
    stdio: ['ignore', 'ignore', 'pipe']
  });
  if (r.status !== 0) throw new Error('orvanel ls failed: ' + r.stderr);
  return performance.now() - t0;
}

const bridge = await startBridge();
try {
  await acceptTerms(bridge);
  const lsHome = tempDir();
  lsOnce(lsHome); // the first run fills the scan cache; both sides are timed warm
  const lsTimes = [];
  for (let i = 0; i < runs; i++) lsTimes.push(lsOnce(lsHome));

  // The command alone, through the bridge, for the share the page adds.
  const commandTimes = [];
  for (let i = 0; i < runs + 1; i++) {
    const t0 = performance.now();
    const r = await bridge.invoke('open_workspace', { root: ws });
    if (!('ok' in r)) throw new Error('open_workspace: ' + JSON.stringify(r));
    if (i > 0) commandTimes.push(performance.now() - t0);
  }

  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(bridge.url);
  await page.getByText('Open or create a workspace folder.').waitFor({ timeout: 20000 });
  const openTimes = [];
  for (let i = 0; i < runs + 1; i++) {
    // Each open: from the hand-over of the folder until the first tree row is painted.
    await page.evaluate(() => localStorage.clear());
    if (i > 0) {
      await page.reload();
      await page.getByText('Open or create a workspace folder.').waitFor({ timeout: 20000 });
    }
    const t0 = performance.now();
    await bridge.api('POST', '/test/launch', { args: [ws], cwd: '/' });
    await page.locator('[role=treeitem]').first().waitFor({ timeout: 60000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    if (i > 0) openTimes.push(performance.now() - t0); // the first warms the bridge's cache
  }

  // Expand every folder, then scroll from top to bottom, one step per frame.
  await page.getByRole('button', { name: 'Workspace menu' }).click();
  await page.getByRole('menuitem', { name: 'Expand all' }).click();
  const scroll = await page.evaluate(async () => {
    const tree = document.querySelector('[role=tree]');
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    await frame();
    const total = tree.scrollHeight - tree.clientHeight;
    const step = 240; // a fast wheel: about 8 rows per frame
    const deltas = [];
    let last = await frame();
    for (let top = 0; top <= total; top += step) {
      tree.scrollTop = top;
      const now = await frame();
      deltas.push(now - last);
      last = now;
    }
    deltas.sort((a, b) => a - b);
    const avg = deltas.reduce((a, b) => a + b, 0) / deltas.length;
    return { rows: Math.round(tree.scrollHeight / 28), frames: deltas.length, avg, p95: deltas[Math.floor(deltas.length * 0.95)] };
  });

  // The same scroll over a plain list of as many static rows, in the same browser:
  // what this machine's rendering costs without the interface.
  const plain = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await plain.setContent(
    `<style>body{margin:0;font:13px system-ui}#t{position:absolute;top:60px;left:0;width:260px;bottom:0;overflow:auto}` +
      `.r{height:28px;display:flex;align-items:center;gap:6px;padding-left:20px}</style><div id=t>` +
      Array.from({ length: scroll.rows }, (_, i) => `<div class=r><span>▸</span><b>GET</b><span>Request ${i}</span><button>⋮</button></div>`).join('') +
      '</div>'
  );
  const baseline = await plain.evaluate(async (frames) => {
    const tree = document.getElementById('t');
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    let sum = 0;
    let last = await frame();
    for (let k = 0; k < frames; k++) {
      tree.scrollTop = k * 240;
      const now = await frame();
      sum += now - last;
      last = now;
    }
    return sum / frames;
  }, scroll.frames);

  const best = (xs) => Math.min(...xs);
  const lsBest = best(lsTimes);
  const openBest = best(openTimes);
  console.log(`workspace: ${requests} requests in ${folders} folders`);
  console.log(`orvanel ls --json (warm, best of ${runs}): ${lsBest.toFixed(1)} ms`);
  console.log(`open in Chromium until the tree shows (best of ${runs}): ${openBest.toFixed(1)} ms`);
  console.log(`ratio open / ls: ${(openBest / lsBest).toFixed(2)} (aim: 3.00 or less)`);
  console.log(`open_workspace through the bridge alone (best of ${runs}): ${best(commandTimes).toFixed(1)} ms`);
  console.log(
    `scroll over ${scroll.rows} rows: ${scroll.frames} frames, average ${scroll.avg.toFixed(2)} ms, p95 ${scroll.p95.toFixed(2)} ms`
  );
  console.log(`ratio average frame / 16 ms budget: ${(scroll.avg / 16).toFixed(2)} (aim: 1.00 or less)`);
  console.log(`plain static list, same scroll: average ${baseline.toFixed(2)} ms; ratio tree / plain list: ${(scroll.avg / baseline).toFixed(2)}`);
} finally {
  await bridge.stop();
  await browser.close();
}
