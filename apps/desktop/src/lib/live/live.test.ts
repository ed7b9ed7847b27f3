import { afterEach, describe, expect, it } from 'vitest';
import { useTransport, type Transport } from '$lib/transport';
import {
  argumentsTemplate,
  copyLog,
  copySseLog,
  formatToolResult,
  includePaths,
  kindLabel,
  mcpLogText,
  mcpProgressText
} from './format';
import { GrpcSession, McpSession, SseSession, WsSession, type GrpcConfig, type McpConfig } from './sessions.svelte';

class FakeCore implements Transport {
  readonly kind = 'window' as const;
  calls: { name: string; args: any }[] = [];
  handlers = new Map<string, ((p: unknown) => void)[]>();
  constructor(private answer: (name: string, args: any) => unknown = () => null) {}
  async invoke(name: string, args: any = {}) {
    this.calls.push({ name, args });
    const a = this.answer(name, args);
    if (a instanceof Error) throw a;
    return a;
  }
  async listen(name: string, h: (p: unknown) => void) {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), h]);
    return () => this.handlers.set(name, (this.handlers.get(name) ?? []).filter((x) => x !== h));
  }
  emit(name: string, payload: unknown) {
    for (const h of this.handlers.get(name) ?? []) h(payload);
  }
  names() {
    return this.calls.map((c) => c.name);
  }
}

function core(answer?: (name: string, args: any) => unknown) {
  const c = new FakeCore(answer);
  useTransport(c);
  return c;
}
afterEach(() => useTransport(null));

describe('formatting', () => {
  it('finds include paths, kinds and the target with shown values', () => {
    expect(includePaths(['C:\\protos\\a.proto', 'C:\\protos\\api\\b.proto', 'a.proto', '/x/c.proto', '/x/d.proto', '/e.proto'])).toEqual([
      'C:\\protos',
      'C:\\protos\\api',
      '/x'
    ]);
    expect(kindLabel({ clientStreaming: true, serverStreaming: false })).toBe('stream → unary');
  });

  it('makes argument templates', () => {
    const schema = { properties: { query: { type: 'string' }, limit: { type: 'integer', default: 10 }, exact: { type: 'boolean' }, x: {} } };
    expect(argumentsTemplate(schema)).toBe('{\n  "query": "",\n  "limit": 10,\n  "exact": false,\n  "x": null\n}');
    expect(argumentsTemplate({ type: 'object' })).toBe('{}');
  });

  it('formats tool results, logs and progress', () => {
    const r = { content: [{ type: 'text', text: 'one' }, { type: 'text', text: 'two' }], structuredContent: { a: 1 } };
    expect(formatToolResult(r)).toBe('one\ntwo\n{\n  "a": 1\n}');
    expect(formatToolResult({ content: [{ type: 'text', text: 'bad' }], isError: true })).toBe('⚠ tool error\nbad');
    expect(formatToolResult({ content: [] })).toBe('{\n  "content": []\n}');
    expect(mcpProgressText({ progress: 3, total: 10, message: 'indexing' })).toBe('progress 3/10 — indexing');
    expect(mcpProgressText({ progress: 3 })).toBe('progress 3');
    expect(mcpLogText({ level: 'info', data: 'hi' })).toBe('log [info]: hi');
    expect(mcpLogText({ data: { a: 1 } })).toBe('log: {\n  "a": 1\n}');
  });

  it('copies logs', () => {
    expect(copyLog([{ dir: 'in', text: 'a' }, { dir: 'out', text: 'b' }, { dir: 'sys', text: 'c' }])).toBe('↓ a\n↑ b\n• c');
    expect(copySseLog([{ kind: 'sys', text: 'Connected' }, { kind: 'event', event: 'ping', lastEventId: '7', data: 'x' }, { kind: 'event', data: 'y' }])).toBe(
      '• Connected\n↓ [ping] id:7 x\n↓ y'
    );
  });
});

describe('stream sessions', () => {
  it('connects, logs events of its own id only, sends and closes', async () => {
    const c = core();
    const host = { status: 'idle', resolve: async () => ({ url: ' ws://127.0.0.1:1 ', headers: [], tls: {} }) };
    const s = new WsSession(host);
    await s.connect();
    const first = c.calls.find((x) => x.name === 'ws_connect')!.args;
    expect(first.url).toBe('ws://127.0.0.1:1');
    expect(host.status).toBe('connecting');
    c.emit('ws:event', { id: 'other', kind: 'open' });
    expect(host.status).toBe('connecting');
    c.emit('ws:event', { id: first.id, kind: 'open' });
    c.emit('ws:event', { id: first.id, kind: 'message', data: 'aGk=', binary: true });
    expect(await s.send('hello')).toBe(true);
    expect(await s.send('  ')).toBe(false);
    c.emit('ws:event', { id: first.id, kind: 'error', data: 'reset' });
    c.emit('ws:event', { id: first.id, kind: 'close' });
    expect(copyLog(s.log)).toBe('• Connected\n↓ [binary base64] aGk=\n↑ hello\n• Error: reset\n• Closed');
    expect(host.status).toBe('closed');
    // a second connect has a new id; late events of the first change nothing
    await s.connect();
    const second = c.calls.filter((x) => x.name === 'ws_connect')[1].args;
    expect(second.id).not.toBe(first.id);
    c.emit('ws:event', { id: first.id, kind: 'open' });
    expect(host.status).toBe('connecting');
    s.destroy();
    expect(c.calls.at(-1)).toEqual({ name: 'ws_close', args: { id: second.id } });
    expect(c.handlers.get('ws:event')).toEqual([]);
  });

  it('keeps a sent message above the reply that arrived before the send was confirmed', async () => {
    let c: FakeCore;
    c = core((name, args) => {
      if (name === 'ws_send') c.emit('ws:event', { id: args.id, kind: 'message', data: `echo ${args.message}` });
    });
    const s = new WsSession({ status: 'idle', resolve: async () => ({ url: 'ws://127.0.0.1:1', headers: [], tls: {} }) });
    await s.connect();
    expect(await s.send('hi')).toBe(true);
    expect(copyLog(s.log)).toBe('↑ hi\n↓ echo hi');
  });

  it('reports resolve and connect failures and a blank URL without calling the core', async () => {
    const c = core((name) => (name === 'sse_connect' ? 'refused' : null));
    c.invoke = async (name, args) => {
      c.calls.push({ name, args });
      throw 'refused';
    };
    const host = { status: 'idle', resolve: async () => ({ url: '  ' }) as Record<string, unknown> };
    const s = new SseSession(host);
    await s.connect();
    expect(s.log).toEqual([{ kind: 'sys', text: 'No URL set' }]);
    expect(host.status).toBe('error');
    expect(c.calls).toEqual([]);
    host.resolve = async () => Promise.reject(new Error('ƒx value scripts not enabled'));
    await s.connect();
    host.resolve = async () => ({ url: 'http://127.0.0.1:1/' });
    await s.connect();
    expect(copySseLog(s.log)).toBe('• No URL set\n• Resolve failed: ƒx value scripts not enabled\n• Connect failed: refused');
  });
});

describe('gRPC session', () => {
  const schema = {
    schemaId: 's1',
    services: [
      { name: 'a.Echo', methods: [
        { name: 'Say', fullPath: '/a.Echo/Say', clientStreaming: false, serverStreaming: false, requestTemplate: ' {"t":""} ' },
        { name: 'Collect', fullPath: '/a.Echo/Collect', clientStreaming: true, serverStreaming: false, requestTemplate: '' }
      ] }
    ]
  };
  const config = (over: Partial<GrpcConfig> = {}): GrpcConfig => ({
    target: '127.0.0.1:1', source: 'reflection', protoFiles: [], service: '', method: '', message: '', metadata: [], tls: {}, ...over
  });

  it('adopts a schema keeping a saved choice, else the first service and method', async () => {
    core((name) => (name === 'grpc_reflect' ? schema : null));
    const host = { config: config({ service: 'a.Echo', method: 'Collect', message: 'mine' }), status: 'idle', connected: false };
    const s = new GrpcSession(host);
    await s.reflect();
    expect(host).toMatchObject({ status: 'ready', connected: true });
    expect(host.config.message).toBe('mine');
    const other = { config: config({ service: 'gone', method: 'x' }), status: 'idle', connected: false };
    await new GrpcSession(other).reflect();
    expect(other.config).toMatchObject({ service: 'a.Echo', method: 'Say', message: '{"t":""}' });
  });

  it('runs unary and client-streaming calls and shows end and error statuses', async () => {
    const c = core((name) => (name === 'grpc_load_protos' ? schema : null));
    const host = { config: config({ source: 'proto', protoFiles: ['/p/a.proto'], service: 'a.Echo', method: 'Say', message: '{"t":"x"}' }), status: 'idle', connected: false };
    const s = new GrpcSession(host);
    await s.loadProtos();
    expect(c.calls[0].args).toEqual({ files: ['/p/a.proto'], includes: ['/p'] });
    await s.invoke();
    const inv = c.calls.find((x) => x.name === 'grpc_invoke')!.args;
    expect(inv.messages).toEqual(['{"t":"x"}']);
    c.emit('grpc:event', { id: inv.id, kind: 'message', data: '{\n  "t": "x"\n}' });
    c.emit('grpc:event', { id: inv.id, kind: 'end' });
    expect(copyLog(s.log)).toBe('↓ {\n  "t": "x"\n}\n• Completed (status 0)');
    expect(host.status).toBe('done');

    s.pickMethod('Collect');
    expect(host.config.message).toBe('{}');
    await s.invoke();
    const stream = c.calls.filter((x) => x.name === 'grpc_invoke')[1].args;
    expect(stream.messages).toEqual([]);
    await s.send();
    await s.end();
    c.emit('grpc:event', { id: stream.id, kind: 'error', data: 'nope', statusCode: 5 });
    expect(copyLog(s.log)).toBe('• Stream open — Send messages, then End.\n↑ {}\n• Half-closed request stream.\n• Error [5]: nope');
    expect(host.status).toBe('error');
    s.disconnect();
    expect(host).toMatchObject({ status: 'idle', connected: false });
    expect(c.names().at(-1)).toBe('grpc_drop_schema');
  });
});

describe('MCP session', () => {
  const info = {
    sessionId: 'x',
    serverName: '',
    serverVersion: '1.0',
    tools: [{ name: 'echo', inputSchema: { properties: { message: { type: 'string' } } } }, { name: 'add' }],
    resources: [],
    prompts: []
  };
  const config = (over: Partial<McpConfig> = {}): McpConfig => ({ transport: 'stdio', command: 'x', args: [], env: [], tool: '', arguments: '', ...over });

  it('fails without a resolver and adopts the first tool with its template', async () => {
    const c = core((name) => (name === 'mcp_connect' ? info : null));
    const host = { config: config(), status: 'idle', connected: false } as any;
    const s = new McpSession(host);
    await s.connect();
    expect(s.error).toBe('no transport resolver');
    expect(host.status).toBe('error');
    host.resolve = async () => ({ transport: { transport: 'stdio', command: 'x' }, arguments: '{"message":"hi"}' });
    await s.connect();
    expect(host.config).toMatchObject({ tool: 'echo', arguments: '{\n  "message": ""\n}' });
    expect(s.log).toEqual([{ dir: 'sys', text: 'Connected to server 1.0 — 2 tools.' }]);
    await s.call();
    const call = c.calls.find((x) => x.name === 'mcp_call_tool')!.args;
    expect(call).toMatchObject({ sessionId: 'x', tool: 'echo', arguments: '{"message":"hi"}' });
    c.emit('mcp:event', { id: call.id, kind: 'progress', data: { progress: 1, total: 2 } });
    c.emit('mcp:event', { id: call.id, kind: 'message', data: { content: [{ type: 'text', text: 'hi' }], isError: true } });
    c.emit('mcp:event', { id: call.id, kind: 'error', error: 'tool returned an error result' });
    expect(copyLog(s.log.slice(1))).toBe('↑ echo {"message":"hi"}\n• progress 1/2\n↓ ⚠ tool error\nhi\n• Error: tool returned an error result');
    expect(host.status).toBe('error');
    // connecting again closes the old session first and empties the log
    await s.connect();
    expect(c.names().filter((n) => n === 'mcp_disconnect')).toHaveLength(1);
    expect(s.log).toHaveLength(1);
    s.destroy();
    expect(c.names().at(-1)).toBe('mcp_disconnect');
  });
});
