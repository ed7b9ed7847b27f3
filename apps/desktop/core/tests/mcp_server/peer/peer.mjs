// Drives the real `orvanel mcp` executable with the official MCP client over stdio.
// Usage: node peer.mjs <orvanel executable> <workspace folder>
// The workspace is the one peer_test.cpp writes; the server gets this process's
// LOCALAPPDATA (the per-user folder holding the vault). Requests go to a loopback
// server started here. Prints one line per check; exits 1 when one failed.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const [exe, workspace] = process.argv.slice(2);
if (!exe || !workspace) {
  console.error('usage: node peer.mjs <orvanel executable> <workspace folder>');
  process.exit(2);
}

const BASE_INSTRUCTIONS =
  'Orvanel exposes your open API workspace. Use list_workspace to browse requests, get_request to inspect one, ' +
  'list_environments to see variables, and run_request to send a request and read the response. ' +
  'Secrets are redacted and scripts do not run.';
const AUTHORING =
  ' Authoring tools (create_request/create_folder/create_environment/set_environment_value) are enabled.';
const READ_TOOLS = ['get_history', 'get_request', 'list_environments', 'list_workspace', 'run_request'];
const ALL_TOOLS = [
  'create_environment', 'create_folder', 'create_request', 'get_history', 'get_request',
  'list_environments', 'list_workspace', 'run_request', 'set_environment_value',
];

async function session(args, body) {
  const env = { ...getDefaultEnvironment() };
  if (process.env.LOCALAPPDATA) env.LOCALAPPDATA = process.env.LOCALAPPDATA;
  const transport = new StdioClientTransport({ command: exe, args: ['mcp', ...args], stderr: 'pipe', env });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  // Keep a copy of every message the server sends, to look at the raw handshake.
  const received = [];
  let deliver;
  Object.defineProperty(transport, 'onmessage', {
    get: () => deliver && ((m, extra) => { received.push(m); deliver(m, extra); }),
    set: (h) => { deliver = h; },
  });
  const client = new Client({ name: 'orvanel-peer', version: '1.0.0' });
  const errors = [];
  client.onerror = (e) => errors.push(e);
  await client.connect(transport);
  try {
    await body(client, received);
  } finally {
    await client.close();
  }
  assert.deepEqual(errors, [], 'the client saw no malformed traffic');
  // The one line the credential store may announce when no keyring answers.
  const stray = stderr.split('\n').filter((l) => l && !l.startsWith('[orvanel] no system keyring answered'));
  assert.deepEqual(stray, [], 'nothing else on standard error');
}

async function rpcError(promise) {
  try {
    await promise;
  } catch (e) {
    assert.ok(e instanceof McpError, `expected an McpError, got ${e}`);
    return { code: e.code, message: e.message };
  }
  assert.fail('expected a JSON-RPC error');
}

function onlyText(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.equal(result.structuredContent, undefined);
  return result.content[0].text;
}

const checks = [];
const check = (name, fn) => checks.push([name, fn]);

check('read-only server: handshake, information, tools', () =>
  session(['--workspace', workspace], async (client, received) => {
    const init = received.find((m) => m.id === 0);
    assert.deepEqual(init.result, {
      protocolVersion: '2025-11-25',
      capabilities: { tools: {} },
      serverInfo: { name: 'orvanel', version: '0.3.0' },
      instructions: BASE_INSTRUCTIONS,
    });
    assert.deepEqual(client.getServerVersion(), { name: 'orvanel', version: '0.3.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.equal(client.getInstructions(), BASE_INSTRUCTIONS);
    await client.ping();

    const { tools, nextCursor } = await client.listTools();
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools.map((t) => t.name), READ_TOOLS);
    for (const t of tools) assert.deepEqual(Object.keys(t).sort(), ['description', 'inputSchema', 'name']);
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    assert.deepEqual(byName.list_workspace.inputSchema, { type: 'object', properties: {} });
    assert.deepEqual(byName.list_environments.inputSchema, { type: 'object', properties: {} });
    assert.deepEqual(byName.get_request.inputSchema, {
      $schema: 'https://json-schema.org/draft/2020-12/schema',
      type: 'object',
      properties: {
        path: {
          description: 'Workspace-relative path to the request file, e.g. `Auth/login.request.yaml`.',
          type: 'string',
        },
      },
      required: ['path'],
    });
    assert.equal(byName.get_history.inputSchema.required, undefined);
    assert.equal(byName.get_history.description,
      'Recent run history for the workspace (summary only \u2014 no bodies). Optionally filter to one request\'s runs by `path`.');

    assert.deepEqual(await rpcError(client.callTool({ name: 'create_request', arguments: { name: 'x' } })),
      { code: -32602, message: 'MCP error -32602: tool not found' });
    assert.deepEqual(await rpcError(client.callTool({ name: 'no_such_tool', arguments: {} })),
      { code: -32602, message: 'MCP error -32602: tool not found' });

    const missing = await client.callTool({ name: 'get_request' });
    assert.equal(missing.isError, true);
    assert.equal(onlyText(missing), 'failed to deserialize parameters: missing field `path`');
    const wrongType = await client.callTool({ name: 'run_request', arguments: { path: 'x', max_body_bytes: 1.5 } });
    assert.equal(wrongType.isError, true);
    assert.equal(onlyText(wrongType), 'failed to deserialize parameters: invalid type: floating point `1.5`, expected usize');

    assert.deepEqual(await rpcError(client.callTool({ name: 'get_request', arguments: { path: '../outside.request.yaml' } })),
      { code: -32602, message: 'MCP error -32602: path escapes the workspace: ../outside.request.yaml' });
    const outside = path.join(path.dirname(workspace), 'outside.request.yaml');
    assert.deepEqual(await rpcError(client.callTool({ name: 'get_request', arguments: { path: outside } })),
      { code: -32602, message: `MCP error -32602: path escapes the workspace: ${outside}` });

    assert.deepEqual(await client.listPrompts(), { prompts: [] });
    assert.deepEqual(await rpcError(client.readResource({ uri: 'file:///x' })),
      { code: -32601, message: 'MCP error -32601: resources/read' });
  }));

check('writing server: authoring tools and their argument errors', () =>
  session(['--allow-write', '-w', workspace], async (client) => {
    assert.equal(client.getInstructions(), BASE_INSTRUCTIONS + AUTHORING);
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ALL_TOOLS);
    const setValue = tools.find((t) => t.name === 'set_environment_value');
    assert.deepEqual(setValue.inputSchema.required, ['environment', 'key', 'value']);
    const createRequest = tools.find((t) => t.name === 'create_request');
    assert.deepEqual(createRequest.inputSchema.properties.folder, {
      default: '',
      description: 'Workspace-relative folder to create the request in (`""` for the workspace root).',
      type: 'string',
    });

    const r = await client.callTool({ name: 'set_environment_value', arguments: { environment: 'dev' } });
    assert.equal(r.isError, true);
    assert.equal(onlyText(r), 'failed to deserialize parameters: missing field `key`');
    const n = await client.callTool({ name: 'create_request', arguments: { folder: null, name: 'Login' } });
    assert.equal(n.isError, true);
    assert.equal(onlyText(n), 'failed to deserialize parameters: invalid type: null, expected a string');
    assert.deepEqual(
      await rpcError(client.callTool({ name: 'create_folder', arguments: { parent: 'Auth/login.request.yaml', name: 'x' } })),
      { code: -32602, message: 'MCP error -32602: not a folder: Auth/login.request.yaml' });
  }));

// ---- tool result documents

const docOf = (result) => {
  assert.equal(result.isError, false);
  return JSON.parse(onlyText(result));
};
const call = async (client, name, args) => client.callTool({ name, arguments: args });

check('browsing: every reading tool\'s document', () =>
  session(['--workspace', workspace], async (client) => {
    const listed = await call(client, 'list_workspace', {});
    assert.ok(onlyText(listed).startsWith('{\n  "activeEnvironment": null,\n  "environments": [\n    "dev"\n  ],\n'));
    assert.deepEqual(docOf(listed), {
      name: 'Demo',
      activeEnvironment: null,
      environments: ['dev'],
      tree: [
        {
          type: 'folder', name: 'Auth', path: 'Auth', children: [
            { type: 'request', name: 'Key', path: 'Auth/key.request.yaml', method: 'GET', protocol: 'http' },
            { type: 'request', name: 'Login', path: 'Auth/login.request.yaml', method: 'POST', protocol: 'http' },
            { type: 'request', name: 'Me', path: 'Auth/me.request.yaml', method: 'GET', protocol: 'http' },
          ],
        },
        { type: 'request', name: 'Big', path: 'big.request.yaml', method: 'GET', protocol: 'http' },
        { type: 'request', name: 'Bin', path: 'bin.request.yaml', method: 'GET', protocol: 'http' },
        { type: 'request', name: 'Missing', path: 'missing.request.yaml', method: 'GET', protocol: 'http' },
        { type: 'request', name: 'Stream', path: 'stream.request.yaml', method: 'GET', protocol: 'sse' },
      ],
    });

    assert.deepEqual(docOf(await call(client, 'get_request', { path: 'Auth/login.request.yaml' })), {
      name: 'Login',
      path: 'Auth/login.request.yaml',
      protocol: 'http',
      method: 'POST',
      url: '{{base}}/echo',
      headers: [
        { key: 'X-Trace', value: 't-1', enabled: true },
        { key: 'Cookie', value: '***', enabled: false },
      ],
      query: [],
      body: { type: 'raw', text: '{"token":"{{token}}","user":"{{user}}"}', contentType: 'application/json' },
      auth: { type: 'basic', username: 'ann', password: '', passwordRef: 'ref-pw', secret: true },
      variables: [{ key: 'token', secret: true }, { key: 'user', value: 'ann', secret: false }],
      hasPreScript: true,
      hasPostScript: false,
      scriptsWillRun: false,
    });
    const me = docOf(await call(client, 'get_request', { path: path.join(workspace, 'Auth/me.request.yaml') }));
    assert.equal(me.path, path.join(workspace, 'Auth/me.request.yaml'), 'the path comes back as given');
    assert.deepEqual(me.auth, { type: 'bearer', token: '***' });
    assert.equal(me.hasPostScript, true);
    assert.deepEqual(await rpcError(call(client, 'get_request', { path: 'nope.request.yaml' })).then((e) => e.code), -32602);

    assert.deepEqual(docOf(await call(client, 'list_environments', { ignored: true })), {
      active: null,
      environments: [{
        name: 'dev',
        variables: [{ key: 'base', value: 'http://127.0.0.1:1', secret: false }, { key: 'apiToken', secret: true }],
      }],
      globals: [{ key: 'g', value: 'G', secret: false }, { key: 'gs', secret: true }],
    });

    const summary = (ts) => ({ ts, name: 'Login', method: 'POST', url: `http://h/${ts}`, status: 200, timingMs: 5 });
    assert.deepEqual(docOf(await client.callTool({ name: 'get_history' })), { entries: [summary(3), summary(2), summary(1)] });
    assert.deepEqual(docOf(await call(client, 'get_history', { path: 'Auth/login.request.yaml' })),
      { entries: [summary(3), summary(1)] });
    assert.deepEqual(docOf(await call(client, 'get_history', { path: 'Auth/login.request.yaml', limit: 1 })),
      { entries: [summary(3)] });
    assert.deepEqual(docOf(await call(client, 'get_history', { limit: 0 })), { entries: [] });
    assert.deepEqual(await rpcError(call(client, 'get_history', { path: '../x', limit: 0 })),
      { code: -32602, message: 'MCP error -32602: path escapes the workspace: ../x' });
  }));

// A loopback server that echoes what it was sent, credentials included.
async function withEchoServer(body) {
  const big = 'a'.repeat(65535) + '\u20ac' + 'b'.repeat(70000 - 65538);
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { raw += c; });
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname === '/echo') {
        const auth = req.headers.authorization || '';
        const [scheme, credential = ''] = auth.split(' ');
        const decoded = scheme === 'Basic' ? Buffer.from(credential, 'base64').toString('utf8') : credential;
        res.writeHead(200, { 'Content-Type': 'application/json', 'X-Echo-Auth': auth, 'Set-Cookie': 's=1' });
        res.end(JSON.stringify({ method: req.method, url: req.url, authorization: auth, decoded, body: raw }));
      } else if (url.pathname === '/big') {
        res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
        res.end(big);
      } else if (url.pathname === '/bin') {
        const bytes = Buffer.alloc(2048);
        for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + 0x80) & 0xff;
        res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        res.end(bytes);
      } else {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('nope');
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    await body(`http://127.0.0.1:${server.address().port}`, big);
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
}

const SECRETS = ['vault-pass-123', 'tok-secret-456', 'bearer-secret-789', 'inline-bearer-222', 'env-secret-000',
  'global-secret-111'];
const RESULT_KEYS = ['body', 'bodyBase64', 'bodyTruncated', 'contentType', 'finalUrl', 'headers', 'httpVersion',
  'notes', 'redactedVars', 'sizeBytes', 'status', 'statusText', 'timingMs'];

check('run_request: loopback server, secrets never come back', () =>
  withEchoServer((base, big) => session(['--workspace', workspace], async (client) => {
    const run = async (args) => {
      const result = await call(client, 'run_request', args);
      const text = onlyText(result);
      for (const s of [...SECRETS, Buffer.from('ann:vault-pass-123').toString('base64')])
        assert.ok(!text.includes(s), `the result shows ${s}: ${text}`);
      const doc = docOf(result);
      assert.deepEqual(Object.keys(doc), RESULT_KEYS);
      return doc;
    };

    const login = await run({ path: 'Auth/login.request.yaml', variables: { base } });
    assert.equal(login.status, 200);
    assert.equal(login.statusText, 'OK');
    assert.equal(login.httpVersion, 'HTTP/1.1');
    assert.equal(login.finalUrl, `${base}/echo`);
    assert.equal(login.contentType, 'application/json');
    assert.equal(typeof login.timingMs, 'number');
    assert.equal(login.bodyTruncated, false);
    assert.equal(login.bodyBase64, null);
    assert.deepEqual(login.redactedVars, ['gs', 'token']);
    assert.deepEqual(login.notes, ['Pre-request script was not run (scripts are disabled over MCP).']);
    const echoed = JSON.parse(login.body);
    // The password went out from the vault; the server's echo of it comes back masked.
    const sentPassword = 'vault-pass-123';
    assert.deepEqual(echoed, {
      method: 'POST', url: '/echo', authorization: '***', decoded: 'ann:***', body: '{"token":"","user":"ann"}',
    });
    const headers = Object.fromEntries(login.headers.map((h) => [h.key.toLowerCase(), h.value]));
    assert.equal(headers['x-echo-auth'], '***');
    assert.equal(headers['set-cookie'], '***');
    assert.equal(headers['content-type'], 'application/json');
    for (const h of login.headers) assert.deepEqual(Object.keys(h), ['key', 'value']);
    assert.equal(login.sizeBytes, Buffer.byteLength(JSON.stringify({
      method: 'POST', url: '/echo', authorization: 'Basic ' + Buffer.from('ann:' + sentPassword).toString('base64'),
      decoded: 'ann:' + sentPassword, body: '{"token":"","user":"ann"}',
    })));

    // The environment's own base loses to the override; its secret is blanked too.
    const me = await run({ path: 'Auth/me.request.yaml', environment: 'dev', variables: { base } });
    assert.equal(me.status, 200);
    assert.deepEqual(me.redactedVars, ['gs', 'apiToken']);
    assert.deepEqual(me.notes, ['Post-response script was not run (scripts are disabled over MCP).']);
    // A server that echoes the token, whole and after its scheme word, shows neither.
    assert.deepEqual(JSON.parse(me.body),
      { method: 'GET', url: '/echo?via=query', authorization: '***', decoded: '***', body: '' });
    assert.equal(Object.fromEntries(me.headers.map((h) => [h.key.toLowerCase(), h.value]))['x-echo-auth'], '***');
    assert.equal(me.finalUrl, `${base}/echo?via=query`);

    // A vault-held API key sent in the query: neither the echo nor the final URL shows it.
    const key = await run({ path: 'Auth/key.request.yaml', variables: { base } });
    assert.equal(key.finalUrl, `${base}/echo?api_key=***`);
    assert.deepEqual(JSON.parse(key.body), { method: 'GET', url: '/echo?api_key=***', authorization: '', decoded: '', body: '' });

    const whole = await run({ path: 'big.request.yaml', variables: { base }, max_body_bytes: 5000000 });
    assert.equal(whole.body, big);
    assert.equal(whole.bodyTruncated, false);
    const cut = await run({ path: 'big.request.yaml', variables: { base } });
    assert.equal(cut.body, 'a'.repeat(65535), 'cut before the euro sign that straddles the limit');
    assert.equal(cut.bodyTruncated, true);
    assert.equal(cut.sizeBytes, 70000);
    const none = await run({ path: 'big.request.yaml', variables: { base }, max_body_bytes: 0 });
    assert.equal(none.body, '');
    assert.equal(none.bodyTruncated, true);

    const bin = await run({ path: 'bin.request.yaml', variables: { base } });
    assert.equal(bin.body, '');
    assert.equal(bin.bodyTruncated, false);
    assert.equal(bin.bodyBase64, null);
    assert.equal(bin.sizeBytes, 2048);
    assert.deepEqual(bin.notes, ['Binary body omitted (2048 bytes, application/octet-stream).']);

    const missing = await run({ path: 'missing.request.yaml', variables: { base } });
    assert.equal(missing.status, 404);
    assert.equal(missing.body, 'nope');

    assert.deepEqual(await rpcError(call(client, 'run_request', { path: 'big.request.yaml', environment: 'nope' })),
      { code: -32602, message: 'MCP error -32602: environment not found: nope' });
    assert.deepEqual(await rpcError(call(client, 'run_request', { path: '../outside.request.yaml' })),
      { code: -32602, message: 'MCP error -32602: path escapes the workspace: ../outside.request.yaml' });
    // Port 1 on the loopback refuses: the engine's failure is an internal error.
    const refused = await rpcError(call(client, 'run_request', { path: 'big.request.yaml', environment: 'dev' }));
    assert.equal(refused.code, -32603);
  })));

check('authoring: documents and files of the writing tools', () =>
  session(['--allow-write', '--workspace', workspace], async (client) => {
    assert.deepEqual(docOf(await call(client, 'create_folder', { name: 'Users' })), { name: 'Users', path: 'Users' });
    assert.deepEqual(docOf(await call(client, 'create_folder', { name: 'Users' })), { name: 'Users', path: 'Users' });
    assert.deepEqual(docOf(await call(client, 'create_folder', { parent: 'Users', name: 'a/b' })),
      { name: 'a/b', path: 'Users/a_b' });
    assert.deepEqual(
      docOf(await call(client, 'create_request', { folder: 'Users', name: 'Get User!', method: 'post', url: '{{base}}/echo' })),
      { name: 'Get User!', path: 'Users/get-user.request.yaml' });
    assert.deepEqual(docOf(await call(client, 'create_request', { folder: 'Users', name: 'get user' })),
      { name: 'get user', path: 'Users/get-user-2.request.yaml' });
    const created = docOf(await call(client, 'get_request', { path: 'Users/get-user.request.yaml' }));
    assert.equal(created.method, 'post');
    assert.equal(created.url, '{{base}}/echo');
    assert.equal(docOf(await call(client, 'get_request', { path: 'Users/get-user-2.request.yaml' })).method, 'GET');
    assert.deepEqual(await rpcError(call(client, 'create_request', { folder: '../', name: 'x' })),
      { code: -32602, message: 'MCP error -32602: path escapes the workspace: ../' });

    assert.deepEqual(docOf(await call(client, 'create_environment', { name: 'staging' })), { name: 'staging' });
    assert.deepEqual(docOf(await call(client, 'set_environment_value', { environment: 'staging', key: 'base', value: 'x' })),
      { environment: 'staging', key: 'base' });
    assert.deepEqual(await rpcError(call(client, 'set_environment_value', { environment: 'dev', key: 'apiToken', value: 'x' })),
      { code: -32602, message: 'MCP error -32602: `apiToken` is a secret variable \u2014 cannot set it over MCP' });
    assert.deepEqual(await rpcError(call(client, 'set_environment_value', { environment: 'Staging', key: 'k', value: 'v' })),
      { code: -32602, message: 'MCP error -32602: environment not found: Staging' });

    const envs = docOf(await call(client, 'list_environments', {}));
    assert.deepEqual(envs.environments.map((e) => e.name), ['dev', 'staging']);
    assert.deepEqual(envs.environments[1].variables, [{ key: 'base', value: 'x', secret: false }]);
    const tree = docOf(await call(client, 'list_workspace', {})).tree;
    assert.deepEqual(tree.find((n) => n.name === 'Users'), {
      type: 'folder', name: 'Users', path: 'Users', children: [
        { type: 'folder', name: 'a_b', path: 'Users/a_b', children: [] },
        { type: 'request', name: 'Get User!', path: 'Users/get-user.request.yaml', method: 'post', protocol: 'http' },
        { type: 'request', name: 'get user', path: 'Users/get-user-2.request.yaml', method: 'GET', protocol: 'http' },
      ],
    });
  }));

let failed = false;
for (const [name, fn] of checks) {
  try {
    await fn();
    console.log(`ok - ${name}`);
  } catch (e) {
    failed = true;
    console.log(`not ok - ${name}`);
    console.log(e && e.stack ? e.stack : String(e));
  }
}
process.exit(failed ? 1 : 0);
