#!/usr/bin/env node
// Live log benchmark: 20,000 WebSocket messages sent at full speed by the
// WebSocket test peer, shown in the interface's message log in Chromium on the
// real orvanel-bridge, beside a plain `ws` client in Node receiving the same
// messages from the same peer in the same run.
//
//   node bench/live_log_bench.mjs build/orvanel-bridge [--messages 20000]
//
// Prints the time until the last message is shown and its ratio to the plain
// client; the cost of one more message (its event's handling in the page and
// the rendering of the frame that shows it, for single echoed messages) with
// the log nearly empty and after the flood, their ratio (the aim: about 1) and
// the last against the 16 ms budget; the mean cost of an event over the first
// and the last 2,000 of the flood; and the rows in the page.
// Needs the interface's browser test packages (scripts/npm-peers).
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [bridgePath, ...rest] = process.argv.slice(2);
if (!bridgePath) {
  console.error('usage: node bench/live_log_bench.mjs <orvanel-bridge> [--messages N]');
  process.exit(2);
}
const opt = (name, dflt) => {
  const i = rest.indexOf(name);
  return i >= 0 ? Number(rest[i + 1]) : dflt;
};
const N = opt('--messages', 20000);
const SPAN = Math.min(2000, Math.floor(N / 4));

// The harness reads the bridge from argv[2].
process.argv[2] = resolve(bridgePath);
const browserDir = join(here, '../apps/desktop/core/tests/interface/browser');
const { browser } = await import(join(browserDir, 'harness.mjs'));
const { startWsPeer } = await import(join(browserDir, 'live_peers.mjs'));
const { workspaceWith, openRequest } = await import(join(browserDir, 'live_workspace.mjs'));
const require = createRequire(join(here, '../apps/desktop/core/tests/websocket/peer/package.json'));
const { WebSocket } = require('ws');

// The page's clock is coarse (0.1 ms): per-event figures are means.
const mean = (xs) => (xs.length === 0 ? NaN : xs.reduce((a, b) => a + b, 0) / xs.length);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.floor(s.length / 2)];
};

const peer = await startWsPeer();
try {
  // The plain client: connect, ask for the flood, time until the last message.
  const plainMs = await new Promise((ok, fail) => {
    const c = new WebSocket(`ws://127.0.0.1:${peer.port}/echo`);
    let got = 0;
    let t0 = 0;
    c.on('open', () => {
      t0 = performance.now();
      c.send(`flood ${N}`);
    });
    c.on('message', () => {
      if (++got === N) {
        const ms = performance.now() - t0;
        c.close();
        ok(ms);
      }
    });
    c.on('error', fail);
  });

  const { bridge, page } = await workspaceWith([['', 'flood', 'ws', { url: `ws://127.0.0.1:${peer.port}/echo` }]]);
  try {
    // Each event of the session's stream: from its handler's start until the
    // view's update after it (a microtask queued after the handler runs after
    // the interface's own); each frame: from its animation callbacks until the
    // task after its rendering.
    await page.addInitScript(() => {
      const costs = [];
      const frames = [];
      window.__bench = { costs, frames, events: 0 };
      const add = EventSource.prototype.addEventListener;
      EventSource.prototype.addEventListener = function (type, listener, options) {
        if (type !== 'ws:event') return add.call(this, type, listener, options);
        return add.call(this, type, (e) => {
          const t0 = performance.now();
          listener(e);
          window.__bench.lastEventAt = t0;
          queueMicrotask(() => costs.push(performance.now() - t0));
        }, options);
      };
      const channel = new MessageChannel();
      let start = 0;
      channel.port1.onmessage = () => frames.push([start, performance.now() - start]);
      const tick = () => {
        start = performance.now();
        channel.port2.postMessage(0);
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await page.reload();
    await page.getByRole('tree', { name: 'Requests' }).waitFor({ timeout: 20000 });
    await openRequest(page, 'flood');
    const panel = page.getByRole('region', { name: 'WebSocket session' });
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await panel.getByText('Connected').waitFor();
    const message = panel.getByRole('textbox', { name: 'Message' });
    const lastRow = (text) =>
      page.waitForFunction(
        (t) => {
          const rows = document.querySelectorAll('[role=log][aria-label="Message log"] .line pre');
          return rows.length > 0 && rows[rows.length - 1].textContent === t;
        },
        text,
        { timeout: 600000, polling: 'raf' }
      );
    const frames = (n) =>
      page.evaluate((k) => new Promise((r) => {
        const step = () => (k-- > 0 ? requestAnimationFrame(step) : setTimeout(r, 0));
        step();
      }), n);
    // One more message: its echo's event and the frame that shows it.
    async function probes(tag, k = 15) {
      const out = [];
      for (let i = 0; i < k; i++) {
        const text = `${tag} ${i}`;
        await message.fill(text);
        await message.press('Enter');
        await lastRow(text);
        await frames(2);
        out.push(
          await page.evaluate(() => {
            const b = window.__bench;
            const frame = b.frames.find(([start]) => start >= b.lastEventAt);
            return [b.costs[b.costs.length - 1], frame ? frame[1] : NaN];
          })
        );
      }
      return { event: median(out.map((o) => o[0])), frame: median(out.map((o) => o[1])), both: median(out.map((o) => o[0] + o[1])) };
    }
    const before = await probes('probe');

    await message.fill(`flood ${N}`);
    await page.evaluate(() => {
      window.__bench.costs.length = 0;
      window.__bench.t0 = performance.now();
    });
    await message.press('Enter');
    await lastRow(`${N}`);
    const shownAt = await page.evaluate(() => performance.now());
    const r = await page.evaluate(
      ({ span }) => {
        const b = window.__bench;
        return {
          count: b.costs.length,
          first: b.costs.slice(0, span),
          lastSpan: b.costs.slice(-span),
          t0: b.t0,
          rows: document.querySelectorAll('[role=log][aria-label="Message log"] .line').length
        };
      },
      { span: SPAN }
    );
    const after = await probes('after');
    const shownMs = shownAt - r.t0;
    console.log(`messages: ${N} (events seen by the page: ${r.count})`);
    console.log(`plain ws client in Node: all received in ${plainMs.toFixed(0)} ms`);
    console.log(`interface: the last message shown after ${shownMs.toFixed(0)} ms; ratio to the plain client: ${(shownMs / plainMs).toFixed(2)}`);
    console.log(
      `one more message, median of 15: with the log nearly empty ${before.event.toFixed(2)} + ${before.frame.toFixed(2)} ms (event + frame), ` +
        `after ${N} ${after.event.toFixed(2)} + ${after.frame.toFixed(2)} ms; ratio after / before: ${(after.both / before.both).toFixed(2)} (aim: about 1)`
    );
    console.log(`the last frame after ${N}: ${after.both.toFixed(2)} ms; ratio to the 16 ms budget: ${(after.both / 16).toFixed(2)} (aim: below 1)`);
    console.log(
      `one event during the flood, mean: first ${SPAN} ${(mean(r.first) * 1000).toFixed(0)} µs, last ${SPAN} ${(mean(r.lastSpan) * 1000).toFixed(0)} µs; ratio last / first: ${(mean(r.lastSpan) / mean(r.first)).toFixed(2)}`
    );
    console.log(`rows in the page: ${r.rows} of ${N + 2} lines`);
  } finally {
    await bridge.stop();
  }
} finally {
  await peer.stop();
  await browser.close();
}
