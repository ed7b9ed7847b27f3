// What the Chromium benches share: a home of their own with the per-user
// folders inside it, and orvanel-bridge started on it with a call helper.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// A fresh work folder; `env` points every per-user folder inside its home.
export function benchHome(prefix) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  const home = join(work, 'home');
  const env = {
    ...process.env,
    HOME: home,
    LOCALAPPDATA: join(home, 'local'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: join(home, 'run')
  };
  for (const k of ['DISPLAY', 'DBUS_SESSION_BUS_ADDRESS']) delete env[k];
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true });
  return { work, env };
}

// The bridge on `env`, its printed address and `invoke` (the answer's value,
// or a throw with the error).
export async function startBridge(bridgeExe, env, args = []) {
  const child = spawn(bridgeExe, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const url = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once('line', (l) => ok(l.trim()));
    child.once('exit', (c) => fail(new Error(`bridge ended with ${c}`)));
  });
  const u = new URL(url);
  const token = u.searchParams.get('token');
  const invoke = async (name, a = {}) => {
    const r = await fetch(new URL('/invoke/' + name, u), {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(a)
    });
    const j = await r.json();
    if ('err' in j) throw new Error(`${name}: ${j.err}`);
    return j.ok;
  };
  return { url, invoke, stop: () => new Promise((r) => (child.once('exit', r), child.stdin.end())) };
}

// A workspace in `work` made through a bridge of its own, past the terms
// gate: one request at its root per [name, fields] (merged into the stored
// request); resolves to its root and the requests' paths.
export async function benchWorkspace(bridgeExe, env, work, requests) {
  const root = join(work, 'ws');
  mkdirSync(root);
  const setup = await startBridge(bridgeExe, env);
  await setup.invoke('accept_terms');
  await setup.invoke('create_workspace', { root, name: 'Bench', seedSample: false });
  const paths = [];
  for (const [name, fields] of requests) {
    const path = await setup.invoke('create_request', { dir: root, name, protocol: 'http' });
    const stored = await setup.invoke('load_request', { path });
    await setup.invoke('save_request', { path, request: { ...stored, ...fields } });
    paths.push(path);
  }
  await setup.stop();
  return { root, paths };
}
