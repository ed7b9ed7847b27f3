// Drives the real `orvanel mcp` executable with the official MCP client over stdio.
// Usage: node peer.mjs <orvanel executable> <workspace folder>
// Prints one line per check and exits 1 on the first failure.
import assert from 'node:assert/strict';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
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
  const transport = new StdioClientTransport({ command: exe, args: ['mcp', ...args], stderr: 'pipe' });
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
  assert.equal(stderr, '', 'nothing on standard error');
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
