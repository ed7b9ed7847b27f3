// The WebSocket and event-stream panels in Chromium against the real bridge
// and real peers on 127.0.0.1: connect, send, receive and close, with the log
// in order; late events and tab switches.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './harness.mjs';
import { startWsPeer, startSsePeer } from './live_peers.mjs';
import { workspaceWith, openRequest, logLines } from './live_workspace.mjs';

const ws = await startWsPeer();
const sse = await startSsePeer();
after(() => Promise.all([ws.stop(), sse.stop()]));

const logOf = (page, name) => logLines(page, name);

test('a WebSocket session connects, sends, receives, shows binary frames and closes, in order', async () => {
  const { bridge, page, problems } = await workspaceWith([
    ['', 'echo', 'ws', { url: `ws://127.0.0.1:${ws.port}/{{path}}`, variables: [{ key: 'path', value: 'echo', enabled: true, secret: false, script: false, reference: '' }] }],
    ['', 'other', 'http', { url: 'http://127.0.0.1:1/' }]
  ]);
  try {
    await openRequest(page, 'echo');
    const panel = page.getByRole('region', { name: 'WebSocket session' });
    await panel.getByText('Connect to start a session.').waitFor();
    const message = panel.getByRole('textbox', { name: 'Message' });
    assert.equal(await message.isDisabled(), true);
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await panel.getByText('Connected').waitFor();
    await page.getByRole('button', { name: 'Disconnect' }).waitFor();
    await message.fill('hello');
    await message.press('Enter');
    await until(async () => (await logOf(page, 'Message log')).length >= 3, 'the echo');
    assert.equal(await message.inputValue(), '');
    // Enter in an empty field sends nothing; Send is disabled.
    await message.press('Enter');
    assert.equal(await panel.getByRole('button', { name: 'Send' }).isDisabled(), true);
    await message.fill('binary AAEC');
    await panel.getByRole('button', { name: 'Send' }).click();
    await until(async () => (await logOf(page, 'Message log')).length >= 5, 'the binary frame');
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await until(async () => (await logOf(page, 'Message log')).at(-1) === '• Closed', 'the close');
    assert.deepEqual(await logOf(page, 'Message log'), [
      '• Connected',
      '↑ hello',
      '↓ hello',
      '↑ binary AAEC',
      '↓ [binary base64] AAEC',
      '• Closed'
    ]);
    await panel.getByRole('button', { name: 'Copy log' }).click();
    await until(async () => (await bridge.log()).clipboard.length > 0, 'the copy');
    assert.equal((await bridge.log()).clipboard.at(-1), '• Connected\n↑ hello\n↓ hello\n↑ binary AAEC\n↓ [binary base64] AAEC\n• Closed');

    // Reconnect keeps the log; switching tabs closes the connection and the panel comes back idle and empty.
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await until(async () => (await logOf(page, 'Message log')).at(-1) === '• Connected', 'the second connect');
    await openRequest(page, 'other');
    await openRequest(page, 'echo');
    await panel.getByText('Connect to start a session.').waitFor();
    const peerLog = await (await fetch(`http://127.0.0.1:${ws.port}/log`)).json();
    assert.deepEqual(peerLog.map((c) => c.received), [['hello', 'binary AAEC'], []]);
    await page.getByRole('button', { name: 'Clear log' }).waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('a long WebSocket log keeps every message and has only the rows on screen in the page', async () => {
  const { bridge, page, problems } = await workspaceWith([['', 'flood', 'ws', { url: `ws://127.0.0.1:${ws.port}/echo` }]]);
  try {
    await openRequest(page, 'flood');
    const panel = page.getByRole('region', { name: 'WebSocket session' });
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await panel.getByText('Connected').waitFor();
    const message = panel.getByRole('textbox', { name: 'Message' });
    await message.fill('flood 3000');
    await message.press('Enter');
    // The newest line is in view, and the rows in the page are a screenful.
    await until(async () => (await logOf(page, 'Message log')).at(-1) === '↓ 3000', 'the last message');
    const rows = (await logOf(page, 'Message log')).length;
    assert.ok(rows > 5 && rows < 150, `${rows} rows in the page`);
    // Scrolled to the top, the first lines are shown.
    await page.getByRole('log', { name: 'Message log' }).evaluate((el) => (el.scrollTop = 0));
    await until(async () => (await logOf(page, 'Message log'))[0] === '• Connected', 'the top of the log');
    assert.deepEqual((await logOf(page, 'Message log')).slice(0, 4), ['• Connected', '↑ flood 3000', '↓ 1', '↓ 2']);
    // The log itself keeps every message, in order.
    await panel.getByRole('button', { name: 'Copy log' }).click();
    await until(async () => (await bridge.log()).clipboard.length > 0, 'the copy');
    const copied = (await bridge.log()).clipboard.at(-1).split('\n');
    assert.equal(copied.length, 3002);
    assert.deepEqual(copied.slice(0, 2), ['• Connected', '↑ flood 3000']);
    assert.ok(copied.slice(2).every((line, i) => line === `↓ ${i + 1}`));
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('an event stream shows named events with their ids in order and closes', async () => {
  const { bridge, page, problems } = await workspaceWith([
    ['', 'events', 'sse', { url: `http://127.0.0.1:${sse.port}/events` }],
    ['', 'blank', 'sse', { url: '' }]
  ]);
  try {
    await openRequest(page, 'events');
    const panel = page.getByRole('region', { name: 'Event stream' });
    await panel.getByText('Connect to start streaming events.').waitFor();
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await until(async () => (await logOf(page, 'Event log')).length >= 4, 'the events');
    assert.deepEqual(await logOf(page, 'Event log'), ['• Connected', '↓ ping id: 7 first', '↓ tick id: 8 second', '↓ plain']);
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await until(async () => (await logOf(page, 'Event log')).at(-1) === '• Closed', 'the close');
    await panel.getByRole('button', { name: 'Copy log' }).click();
    await until(async () => (await bridge.log()).clipboard.length > 0, 'the copy');
    assert.equal((await bridge.log()).clipboard.at(-1), '• Connected\n↓ [ping] id:7 first\n↓ [tick] id:8 second\n↓ plain\n• Closed');
    await panel.getByRole('button', { name: 'Clear log' }).click();
    await panel.getByText('Connect to start streaming events.').waitFor();

    await openRequest(page, 'blank');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await panel.getByText('No URL set').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
