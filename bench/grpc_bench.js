#!/usr/bin/env node
// A thousand unary gRPC calls on loopback: through the core (orvanel-bridge's
// grpc_invoke, each call waited for until its "end" event) beside the same
// calls made by a @grpc/grpc-js client.
//
//   node bench/grpc_bench.js [--bridge build/orvanel-bridge] [--calls 1000]
//
// The server is the tests' grpc-js peer on 127.0.0.1 (its packages come from
// apps/desktop/core/tests/grpc/peer, installed by scripts/npm-peers). The core
// opens a channel per call, so grpc-js is measured both ways: a new client per
// call (the same work) and one client for every call. Calls run one after
// another; the figure is the wall time of all of them.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const top = path.resolve(__dirname, '..');
const peerDir = path.join(top, 'apps/desktop/core/tests/grpc/peer');
const protoDir = path.join(top, 'apps/desktop/core/tests/grpc/protos/demo');
const grpc = require(path.join(peerDir, 'node_modules/@grpc/grpc-js'));
const protoLoader = require(path.join(peerDir, 'node_modules/@grpc/proto-loader'));

const args = process.argv.slice(2);
const opt = (name, dflt) => (args.includes(name) ? args[args.indexOf(name) + 1] : dflt);
const bridgePath = path.resolve(opt('--bridge', path.join(top, 'build/orvanel-bridge')));
const calls = Number(opt('--calls', '1000'));

function firstLine(child) {
  return new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) resolve(buf.slice(0, nl));
    });
    child.on('exit', () => reject(new Error('ended before its first line')));
  });
}

async function main() {
  const peer = spawn('node', [path.join(peerDir, 'server.js')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = Number((await firstLine(peer)).split(' ')[1]);
  const target = `127.0.0.1:${port}`;

  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanel-grpc-bench-'));
  const env = { ...process.env, HOME: home, LOCALAPPDATA: path.join(home, 'local'), XDG_DATA_HOME: path.join(home, 'data') };
  const bridge = spawn(bridgePath, [], { stdio: ['pipe', 'pipe', 'ignore'], env });
  const url = new URL(await firstLine(bridge));
  const token = url.searchParams.get('token');
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const invoke = (name, body) =>
    new Promise((resolve, reject) => {
      const data = JSON.stringify(body);
      const req = http.request(
        { host: '127.0.0.1', port: url.port, path: `/invoke/${name}`, method: 'POST', agent,
          headers: { Host: `127.0.0.1:${url.port}`, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json',
                     'Content-Length': Buffer.byteLength(data) } },
        (res) => {
          let text = '';
          res.on('data', (d) => (text += d));
          res.on('end', () => resolve(JSON.parse(text)));
        });
      req.on('error', reject);
      req.end(data);
    });

  // The event stream: each call's final event resolves its waiter.
  const waiters = new Map();
  await new Promise((resolve) => {
    http.get({ host: '127.0.0.1', port: url.port, path: `/events?token=${token}`, headers: { Host: `127.0.0.1:${url.port}` } },
      (res) => {
        let buf = '';
        res.on('data', (d) => {
          buf += d;
          if (buf.includes(': ready')) resolve();
          let cut;
          while ((cut = buf.indexOf('\n\n')) >= 0) {
            const block = buf.slice(0, cut);
            buf = buf.slice(cut + 2);
            const data = block.split('\n').find((l) => l.startsWith('data: '));
            if (!block.includes('event: grpc:event') || !data) continue;
            const event = JSON.parse(data.slice(6));
            if (event.kind !== 'message' && waiters.has(event.id)) {
              waiters.get(event.id)(event);
              waiters.delete(event.id);
            }
          }
        });
      });
  });

  const loaded = await invoke('grpc_load_protos', { files: [path.join(protoDir, 'echo.proto')], includes: [protoDir] });
  const schemaId = loaded.ok.schemaId;
  const message = JSON.stringify({ text: 'hello' });

  async function core() {
    for (let i = 0; i < calls; i++) {
      const id = `b${i}`;
      const done = new Promise((resolve) => waiters.set(id, resolve));
      const r = await invoke('grpc_invoke', { id, schemaId, target, tls: {}, service: 'demo.Echo', method: 'Say', metadata: [], messages: [message] });
      if (!('ok' in r)) throw new Error(JSON.stringify(r));
      const end = await done;
      if (end.kind !== 'end') throw new Error(JSON.stringify(end));
    }
  }

  const def = grpc.loadPackageDefinition(protoLoader.loadSync(path.join(protoDir, 'echo.proto'), { includeDirs: [protoDir] }));
  const say = (client) => new Promise((resolve, reject) => client.Say({ text: 'hello' }, (err, reply) => (err ? reject(err) : resolve(reply))));
  async function grpcJsFresh() {
    for (let i = 0; i < calls; i++) {
      const client = new def.demo.Echo(target, grpc.credentials.createInsecure());
      await say(client);
      client.close();
    }
  }
  async function grpcJsShared() {
    const client = new def.demo.Echo(target, grpc.credentials.createInsecure());
    for (let i = 0; i < calls; i++) await say(client);
    client.close();
  }

  const time = async (fn) => {
    const t = process.hrtime.bigint();
    await fn();
    return Number(process.hrtime.bigint() - t) / 1e6;
  };
  const saved = calls;
  const rows = [];
  for (const [name, fn] of [['core (orvanel-bridge grpc_invoke)', core], ['grpc-js, a client per call', grpcJsFresh], ['grpc-js, one client', grpcJsShared]])
    rows.push([name, await time(fn)]);
  console.log(`${saved} unary calls to ${target}, one after another`);
  for (const [name, ms] of rows) console.log(`  ${name.padEnd(36)} ${ms.toFixed(0).padStart(7)} ms  ${(ms / saved).toFixed(3)} ms/call`);

  bridge.stdin.end();
  peer.stdin.end();
  agent.destroy();
  fs.rmSync(home, { recursive: true, force: true });
  process.exit(0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
