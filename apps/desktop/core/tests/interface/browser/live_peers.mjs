// Real peers for the live-panel and runner suites, all on 127.0.0.1: the
// repository's WebSocket and gRPC test servers, the official MCP test server,
// and two small servers of this file (an event stream and a plain HTTP API).
import { spawn } from 'node:child_process';
import http from 'node:http';
import { createInterface } from 'node:readline';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WAIT_MS } from './harness.mjs';

const tests = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const protoDir = join(tests, 'grpc', 'protos', 'demo');
export const mcpEverything = join(tests, 'mcp', 'peer', 'node_modules', '@modelcontextprotocol', 'server-everything', 'dist', 'index.js');

// A peer that prints "PORT <n>" once listening and ends when its input closes.
function startPortPeer(script, args = []) {
  const child = spawn(process.execPath, [script, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${script} did not start: ${stderr}`)), WAIT_MS);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^PORT (\d+)/.exec(line);
      if (!m) return;
      clearTimeout(timer);
      resolve({
        port: Number(m[1]),
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.once('exit', done);
            child.stdin.end();
            setTimeout(() => child.kill('SIGKILL'), 5000).unref();
          })
      });
    });
    child.once('exit', (code) => reject(new Error(`${script} ended with ${code}: ${stderr}`)));
  });
}

export const startWsPeer = () => startPortPeer(join(tests, 'websocket', 'peer', 'server.mjs'));
export const startGrpcPeer = (args = []) => startPortPeer(join(tests, 'grpc', 'peer', 'server.js'), args);

function listen(server) {
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        stop: () => new Promise((done) => (server.closeAllConnections?.(), server.close(() => done())))
      })
    )
  );
}

// GET /events: two named events with ids, then one plain message; the stream
// then stays open until the client leaves.
export function startSsePeer() {
  const server = http.createServer((req, res) => {
    if (!req.url.startsWith('/events')) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    res.write('event: ping\nid: 7\ndata: first\n\n');
    setTimeout(() => res.write('event: tick\nid: 8\ndata: second\n\n'), 50);
    setTimeout(() => res.write('data: plain\n\n'), 100);
  });
  return listen(server);
}

// A small JSON API: every request is counted and answered with its path and
// the headers it carried; /status/<n> answers that status, /slow never answers
// (the client leaves, or the peer stops).
export function startHttpPeer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      const answer = (status) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ url: req.url, n: seen.length, user: req.headers['x-user'] ?? null }));
      };
      const m = /^\/status\/(\d+)/.exec(req.url);
      if (m) return answer(Number(m[1]));
      if (req.url.startsWith('/slow')) return;
      answer(200);
    });
  });
  return listen(server).then((s) => ({ ...s, seen }));
}
