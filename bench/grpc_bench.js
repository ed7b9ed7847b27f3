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
// another, in rounds that take turns between the three (so that a change in the
// machine's load falls on all of them); the figures are the wall times of all
// the calls, and the ratios are the core's time to each grpc-js way's.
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
const rounds = Math.max(1, Math.min(calls, Number(opt('--rounds', '10'))));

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

  let serial = 0;
  async function core(n) {
    for (let i = 0; i < n; i++) {
      const id = `b${serial++}`;
      const done = new Promise((resolve) => waiters.set(id, resolve));
      const r = await invoke('grpc_invoke', { id, schemaId, target, tls: {}, service: 'demo.Echo', method: 'Say', metadata: [], messages: [message] });
      if (!('ok' in r)) throw new Error(JSON.stringify(r));
      const end = await done;
      if (end.kind !== 'end') throw new Error(JSON.stringify(end));
    }
  }

  const def = grpc.loadPackageDefinition(protoLoader.loadSync(path.join(protoDir, 'echo.proto'), { includeDirs: [protoDir] }));
  const say = (client) => new Promise((resolve, reject) => client.Say({ text: 'hello' }, (err, reply) => (err ? reject(err) : resolve(reply))));
  async function grpcJsFresh(n) {
    for (let i = 0; i < n; i++) {
      const client = new def.demo.Echo(target, grpc.credentials.createInsecure());
      await say(client);
      client.close();
    }
  }
  async function grpcJsShared(n) {
    const client = new def.demo.Echo(target, grpc.credentials.createInsecure());
    for (let i = 0; i < n; i++) await say(client);
    client.close();
  }

  const time = async (fn, n) => {
    const t = process.hrtime.bigint();
    await fn(n);
    return Number(process.hrtime.bigint() - t) / 1e6;
  };
  const rows = [['core (orvanel-bridge grpc_invoke)', core, 0], ['grpc-js, a client per call', grpcJsFresh, 0], ['grpc-js, one client', grpcJsShared, 0]];
  for (let r = 0; r < rounds; r++) {
    const n = Math.floor(calls / rounds) + (r < calls % rounds ? 1 : 0);
    for (const row of rows) row[2] += await time(row[1], n);
  }
  console.log(`${calls} unary calls to ${target}, one after another, in ${rounds} rounds`);
  for (const [name, , ms] of rows) console.log(`  ${name.padEnd(36)} ${ms.toFixed(0).padStart(7)} ms  ${(ms / calls).toFixed(3)} ms/call`);
  console.log(`  ratio core / grpc-js, a client per call: ${(rows[0][2] / rows[1][2]).toFixed(2)}`);
  console.log(`  ratio core / grpc-js, one client:        ${(rows[0][2] / rows[2][2]).toFixed(2)}`);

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
