// Copy as code, proven: each request goes once through the core's
// `execute_request` and once through each snippet run by the real program
// (curl, HTTPie, wget, Node.js fetch, Python requests) against one recording
// server on 127.0.0.1; what arrives must be the same request. The PowerShell
// text, which cannot run here, is checked against fixtures, and the cURL text
// read back by the import parser gives the rendered request again.
//
// Usage: node copy_as_code.test.mjs <orvanel-bridge>
import { spawn, execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { test, after } from 'node:test';
import assert from 'node:assert/strict';

const here = dirname(fileURLToPath(import.meta.url));
const desktop = join(here, '../../../..');
const bridgeExe = process.argv[2];
if (!bridgeExe) throw new Error('usage: node copy_as_code.test.mjs <orvanel-bridge>');

// The interface's generators and parser, compiled from their TypeScript source.
const esbuild = createRequire(join(desktop, 'package.json'))('esbuild');
const bundle = esbuild.buildSync({
  stdin: { contents: "export * from './snippets'; export * from './curl';", resolveDir: join(desktop, 'src/lib/codegen'), loader: 'ts' },
  bundle: true,
  write: false,
  format: 'esm',
  platform: 'neutral',
  alias: { $lib: join(desktop, 'src/lib') }
});
const { renderAsCode, parseCurl } = await import('data:text/javascript;base64,' + Buffer.from(bundle.outputFiles[0].text).toString('base64'));

const home = mkdtempSync(join(tmpdir(), 'orvanel-snippets-'));
after(() => rmSync(home, { recursive: true, force: true }));

// Programs run with a home of their own and no proxy settings.
const env = { ...process.env, HOME: home, LANG: 'C.UTF-8', NO_PROXY: '*' };
for (const k of Object.keys(env))
  if (/^(XDG_|DBUS_|DISPLAY$)/.test(k) || /_proxy$/i.test(k)) delete env[k];
env.NO_PROXY = '*';

// ---- the recording server: one request after another, each answered 200
const arrivals = [];
const server = createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    arrivals.push({ method: req.method, url: req.url, headers, body: Buffer.concat(chunks).toString('utf8') });
    res.setHeader('Content-Type', 'text/plain');
    res.end('recorded');
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;
after(() => server.close());

// ---- the real orvanel-bridge on folders inside the temporary home
async function startBridge() {
  const benv = {
    ...env,
    LOCALAPPDATA: join(home, 'local'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: join(home, 'run')
  };
  mkdirSync(benv.XDG_RUNTIME_DIR, { recursive: true });
  const child = spawn(bridgeExe, [], { env: benv, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('bridge did not start: ' + stderr)), 20000);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(new URL(line.trim()));
    });
    child.once('exit', (code) => reject(new Error(`bridge ended with ${code}: ${stderr}`)));
  });
  const token = url.searchParams.get('token');
  return {
    async invoke(name, args) {
      const r = await fetch(new URL('/invoke/' + name, url), {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args)
      });
      const answer = await r.json();
      if ('err' in answer) throw new Error(`${name}: ${answer.err}`);
      return answer.ok;
    },
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.stdin.end();
        setTimeout(() => child.kill('SIGKILL'), 10000).unref();
      })
  };
}
const bridge = await startBridge();
after(() => bridge.stop());

// ---- running a snippet with its program
function run(file, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { env, cwd: home, timeout: 20000, ...options }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${file} ${args.join(' ')} failed: ${error.message}\n${stdout}\n${stderr}`));
      else resolve(stdout);
    });
  });
}
let scriptCount = 0;
function scriptFile(ext, text) {
  const path = join(home, `snippet-${++scriptCount}.${ext}`);
  writeFileSync(path, text);
  return path;
}
const RUNNERS = {
  curl: (text) => run('/bin/sh', ['-c', text + ' >/dev/null']),
  wget: (text) => run('/bin/sh', ['-c', text.replace(/^wget /, 'wget -q -O /dev/null ')]),
  // HTTPie reads a body from standard input when that is no terminal: it runs
  // under a terminal, as it does when pasted into one.
  httpie: (text) => run('/usr/bin/script', ['-qec', text, '/dev/null'], { stdio: ['ignore', 'pipe', 'pipe'] }),
  fetch: (text) => run(process.execPath, [scriptFile('mjs', text)]),
  python: (text) => run('/usr/bin/python3', [scriptFile('py', text)])
};

// What must agree: method, path, query, body, and every header except the
// connection's own and the defaults a program adds of itself, where the request
// sets no header of that name. The rendering writes query and form pairs with
// the pair encoding (a space as "%20") where the engine's serialiser writes "+":
// both decode to the same pairs, so the query and a form body are compared as
// decoded pairs.
const CONNECTION = new Set(['host', 'content-length', 'connection', 'keep-alive', 'transfer-encoding']);
const PROGRAM_DEFAULTS = new Set(['user-agent', 'accept', 'accept-encoding', 'accept-language', 'sec-fetch-mode']);
const formPairs = (text) => [...new URLSearchParams(text)];
function comparable(arrival, rendered, formBody = false) {
  const named = new Set(rendered.headers.map((h) => h.key.toLowerCase()));
  const headers = arrival.headers
    .map(([k, v]) => [k.toLowerCase(), v])
    .filter(([k]) => !CONNECTION.has(k) && (named.has(k) || !PROGRAM_DEFAULTS.has(k)))
    .sort((a, b) => (a[0] + '\0' + a[1] < b[0] + '\0' + b[1] ? -1 : 1));
  const [path, query = null] = arrival.url.split(/\?(.*)/s);
  return {
    method: arrival.method,
    path,
    query: query === null ? null : formPairs(query),
    headers,
    body: formBody ? formPairs(arrival.body) : arrival.body
  };
}

async function arrivalOf(send) {
  const before = arrivals.length;
  await send();
  assert.equal(arrivals.length, before + 1, 'exactly one request arrives');
  return arrivals[before];
}

const kv = (key, value, enabled = true) => ({ key, value, enabled });

// Every body kind that carries a body, every auth that yields a header or a
// query pair, and texts that a shell, JSON or a URL treats specially.
const CASES = [
  {
    name: 'get-query-and-awkward-headers',
    spec: {
      method: 'get',
      url: `${base}/search?fixed=1`,
      query: [kv('q', "it's a b&c=d/é"), kv('off', 'x', false), kv('', 'keyless'), kv('tag', '')],
      headers: [
        kv('X-Quote', `it's "double" and \\back`),
        kv('X-Shell', '$HOME `id` $(id) !x'),
        kv('X-Empty', ''),
        kv('X-Off', 'no', false),
        kv('', 'keyless')
      ]
    }
  },
  {
    name: 'post-json-bearer-variable',
    spec: {
      method: 'POST',
      url: `${base}/items`,
      headers: [kv('Accept', 'application/json')],
      body: { kind: 'raw', content: '{\n  "name": "it\'s ☃",\n  "path": "C:\\\\tmp",\n  "n": 1\n}', contentType: 'application/json' },
      auth: { type: 'bearer', token: '{{token}}' },
      vars: { token: 'tok-123' }
    }
  },
  {
    name: 'put-form-basic',
    spec: {
      method: 'PUT',
      url: `${base}/profile`,
      body: { kind: 'formUrlencoded', fields: [kv('name', 'Ann Lee'), kv('motto', "it's 100% & more"), kv('skip', 'x', false)] },
      auth: { type: 'basic', username: 'ann', password: "p@ss:'word" }
    }
  },
  {
    name: 'post-graphql-api-key-header',
    spec: {
      method: 'POST',
      url: `${base}/graphql`,
      body: { kind: 'graphql', query: 'query Q($id: ID!) { item(id: $id) { name } }', variables: '{"id": "7"}' },
      auth: { type: 'apiKey', key: 'X-Api-Key', value: 'k-1', location: 'header' }
    }
  },
  {
    name: 'delete-api-key-query',
    spec: {
      method: 'DELETE',
      url: `${base}/items/7`,
      headers: [kv('Content-Type', 'text/plain; charset=utf-8')],
      auth: { type: 'apiKey', key: 'api key', value: 'v/1+2', location: 'query' }
    }
  },
  {
    name: 'patch-text-own-content-type',
    spec: {
      method: 'PATCH',
      url: `${base}/notes/1`,
      headers: [kv('content-type', 'text/markdown')],
      body: { kind: 'raw', content: "# Note\nline with 'single', \"double\", `tick`, $VAR, \\n and tab\t.\n", contentType: '' }
    }
  }
];

for (const c of CASES) {
  test(`${c.name}: every snippet sends what the core sends`, async () => {
    const rendered = await bridge.invoke('render_request', { spec: c.spec });
    const form = c.spec.body?.kind === 'formUrlencoded';
    const sent = comparable(
      await arrivalOf(() => bridge.invoke('execute_request', { spec: c.spec, requestId: crypto.randomUUID() })),
      rendered,
      form
    );
    // The rendered request is what the core sends.
    const renderedUrl = new URL(rendered.url);
    assert.equal(sent.method, rendered.method);
    assert.equal(base + sent.path, renderedUrl.origin + renderedUrl.pathname);
    assert.deepEqual(sent.query, renderedUrl.search ? formPairs(renderedUrl.search) : null);
    assert.deepEqual(sent.body, form ? formPairs(rendered.body) : rendered.body);

    for (const [id, runSnippet] of Object.entries(RUNNERS)) {
      const text = renderAsCode(id, rendered);
      const arrived = comparable(await arrivalOf(() => runSnippet(text)), rendered, form);
      assert.deepEqual(arrived, sent, `${id} snippet:\n${text}`);
    }

    const ps = readFileSync(join(here, 'fixtures', `${c.name}.ps1`), 'utf8').replaceAll('{base}', base);
    assert.equal(renderAsCode('powershell', rendered) + '\n', ps);

    // The cURL text read back is the rendered request again.
    const read = parseCurl(renderAsCode('curl', rendered));
    assert.equal(read.method, rendered.method);
    assert.equal(read.url, rendered.url);
    assert.deepEqual(read.headers.filter((h) => h.key), rendered.headers);
    assert.equal(read.body.kind === 'raw' ? read.body.content : '', rendered.body);
  });
}

test('a multipart or file body is not carried by any snippet', async () => {
  const upload = join(home, 'upload.txt');
  writeFileSync(upload, 'file content');
  for (const body of [
    { kind: 'multipart', fields: [{ kind: 'text', key: 'a', value: '1' }] },
    { kind: 'file', path: upload, contentType: 'text/plain' }
  ]) {
    const spec = { method: 'POST', url: `${base}/upload`, headers: [kv('X-Kind', body.kind)], body };
    const rendered = await bridge.invoke('render_request', { spec });
    assert.equal(rendered.body, '');
    assert.deepEqual(rendered.headers, [kv('X-Kind', body.kind)]);
    for (const [id, runSnippet] of Object.entries(RUNNERS)) {
      const text = renderAsCode(id, rendered);
      const arrived = comparable(await arrivalOf(() => runSnippet(text)), rendered);
      assert.deepEqual(arrived, { method: 'POST', path: '/upload', query: null, headers: [['x-kind', body.kind]], body: '' }, `${id}:\n${text}`);
    }
  }
});
