// The live sessions behind the panels: one WebSocket or event stream, one gRPC
// schema and call, one MCP client session. Each keeps its log, makes a fresh id
// per connect or call, subscribes once to its event and ignores events of any
// other id. The host's two-way values (status, connected) and resolvers come in
// through `Host` getters, so a panel binds them to whatever store holds them.
import * as api from '$lib/api';
import { uuid as newId } from '$lib/defaults';
import { errorText, listenEvent } from '$lib/api';
import {
  argumentsTemplate,
  formatToolResult,
  includePaths,
  mcpLogText,
  mcpProgressText,
  type LogLine,
  type SseLine
} from './format';
import { LogLines } from './lines.svelte';

import type { GrpcConfig, KeyValue, McpConfig } from '$lib/types';

type Json = Record<string, unknown>;
export type { GrpcConfig, McpConfig };

class Subscription {
  private off: (() => void) | null = null;
  private pending: Promise<void> | null = null;
  private dead = false;

  constructor(
    private event: string,
    private handler: (payload: unknown) => void
  ) {}

  // The first call subscribes; later calls reuse it.
  ensure(): Promise<void> {
    if (!this.pending)
      this.pending = listenEvent(this.event, (p) => this.handler(p)).then(
        (off) => {
          if (this.dead) off();
          else this.off = off;
        },
        () => {}
      );
    return this.pending;
  }

  drop(): void {
    this.dead = true;
    this.off?.();
    this.off = null;
  }
}

// ---------------------------------------------------------------- WebSocket / SSE

export type StreamStatus = 'idle' | 'connecting' | 'open' | 'closed' | 'error';

export interface WsTarget {
  url: string;
  headers: KeyValue[];
  tls: unknown;
}

export interface StreamHost<R> {
  status: string;
  resolve?: () => Promise<R>;
  resolveMessage?: (text: string) => Promise<string>;
}

abstract class StreamSessionBase<R, Line> {
  readonly lines = new LogLines<Line>();
  protected currentId: string | null = null;
  private sub: Subscription;

  constructor(
    protected host: StreamHost<R>,
    event: string
  ) {
    this.sub = new Subscription(event, (p) => this.onEvent(p as Json));
  }

  protected abstract sys(text: string): Line;
  protected abstract urlOf(resolved: R): string;
  protected abstract open(id: string, resolved: R): Promise<unknown>;
  protected abstract close(id: string): Promise<unknown>;
  protected abstract message(e: Json): Line;

  // Every line of the log, in order.
  get log(): readonly Line[] {
    return this.lines.all;
  }

  protected add(line: Line) {
    this.lines.push(line);
  }

  async connect(): Promise<void> {
    let resolved: R;
    try {
      if (!this.host.resolve) throw new Error('no resolver');
      resolved = await this.host.resolve();
    } catch (e) {
      this.host.status = 'error';
      this.add(this.sys(`Resolve failed: ${errorText(e)}`));
      return;
    }
    if (this.urlOf(resolved).trim() === '') {
      this.host.status = 'error';
      this.add(this.sys('No URL set'));
      return;
    }
    const id = newId();
    this.currentId = id;
    this.host.status = 'connecting';
    await this.sub.ensure();
    try {
      await this.open(id, resolved);
    } catch (e) {
      if (this.currentId !== id) return;
      this.host.status = 'error';
      this.add(this.sys(`Connect failed: ${errorText(e)}`));
    }
  }

  disconnect(): void {
    if (this.currentId) this.close(this.currentId).catch(() => {});
  }

  clear(): void {
    this.lines.clear();
  }

  destroy(): void {
    this.disconnect();
    this.sub.drop();
  }

  private onEvent(e: Json) {
    if (!e || e.id !== this.currentId) return;
    switch (e.kind) {
      case 'open':
        this.host.status = 'open';
        this.add(this.sys('Connected'));
        break;
      case 'message':
        this.add(this.message(e));
        break;
      case 'close':
        this.host.status = 'closed';
        this.add(this.sys('Closed'));
        break;
      case 'error':
        this.host.status = 'error';
        this.add(this.sys(`Error: ${e.data ?? ''}`));
        break;
    }
  }
}

export class WsSession extends StreamSessionBase<WsTarget, LogLine> {
  constructor(host: StreamHost<WsTarget>) {
    super(host, 'ws:event');
  }
  protected sys(text: string): LogLine {
    return { dir: 'sys', text };
  }
  protected urlOf(r: WsTarget) {
    return r.url ?? '';
  }
  protected open(id: string, r: WsTarget) {
    return api.wsConnect(id, r.url.trim(), r.headers, r.tls);
  }
  protected close(id: string) {
    return api.wsClose(id);
  }
  protected message(e: Json): LogLine {
    const data = String(e.data ?? '');
    return { dir: 'in', text: e.binary === true ? `[binary base64] ${data}` : data };
  }

  // Resolves true when the message went out (the field is then emptied).
  async send(typed: string): Promise<boolean> {
    const id = this.currentId;
    if (!id || typed.trim() === '') return false;
    let text = typed;
    if (this.host.resolveMessage) {
      try {
        text = await this.host.resolveMessage(typed);
      } catch (e) {
        this.add(this.sys(`Resolve failed: ${errorText(e)}`));
        return false;
      }
    }
    const at = this.log.length;
    try {
      await api.wsSend(id, text);
    } catch (e) {
      this.add(this.sys(`Send failed: ${errorText(e)}`));
      return false;
    }
    // The sent line goes where the send began: a reply that arrived while the
    // core was confirming it stays below it.
    this.lines.insert(at, { dir: 'out', text });
    return true;
  }
}

export class SseSession extends StreamSessionBase<Json, SseLine> {
  constructor(host: StreamHost<Json>) {
    super(host, 'sse:event');
  }
  protected sys(text: string): SseLine {
    return { kind: 'sys', text };
  }
  protected urlOf(spec: Json) {
    return String(spec?.url ?? '');
  }
  protected open(id: string, spec: Json) {
    return api.sseConnect(id, spec);
  }
  protected close(id: string) {
    return api.sseClose(id);
  }
  protected message(e: Json): SseLine {
    return {
      kind: 'event',
      event: (e.event as string | null) ?? null,
      lastEventId: (e.lastEventId as string | null) ?? null,
      data: String(e.data ?? '')
    };
  }
}

// ---------------------------------------------------------------- calls

// What the gRPC and MCP sessions share: the log, the current call's id and its
// events (those of other ids are ignored), and a cancel that still reaches a call
// the core had not registered when it was pressed.
abstract class CallSessionBase {
  error = $state('');
  readonly lines = new LogLines<LogLine>();
  callId = $state<string | null>(null);
  // The call a cancel was pressed for, to repeat the cancel once the call is registered.
  private cancelledId: string | null = null;
  protected sub: Subscription;

  constructor(event: string) {
    this.sub = new Subscription(event, (p) => {
      const e = p as Json;
      if (e && this.callId && e.id === this.callId) this.onCallEvent(e);
    });
  }

  protected abstract cancelRemote(id: string): Promise<unknown>;
  protected abstract onCallEvent(e: Json): void;

  // Every line of the log, in order.
  get log(): readonly LogLine[] {
    return this.lines.all;
  }

  protected add(dir: LogLine['dir'], text: string) {
    this.lines.push({ dir, text });
  }

  // The core has answered the start of call `id`: a cancel pressed before it had
  // the call reached nothing, so it goes again.
  protected registered(id: string) {
    if (this.cancelledId === id) this.cancelRemote(id).catch(() => {});
  }

  // Cancels the current call, if any, and forgets it.
  protected dropCall() {
    if (this.callId) this.cancelRemote(this.callId).catch(() => {});
    this.callId = null;
  }

  cancel(): void {
    if (!this.callId) return;
    this.cancelledId = this.callId;
    this.cancelRemote(this.callId).catch(() => {});
  }

  clear(): void {
    this.lines.clear();
  }
}

// ---------------------------------------------------------------- gRPC

export interface GrpcMethod {
  name: string;
  fullPath: string;
  clientStreaming: boolean;
  serverStreaming: boolean;
  requestTemplate: string;
}
export interface GrpcService {
  name: string;
  methods: GrpcMethod[];
}
export interface GrpcSchema {
  schemaId: string;
  services: GrpcService[];
}
export interface GrpcResolved {
  target: string;
  metadata: KeyValue[];
  message: string;
  tls: unknown;
}
export interface GrpcHost {
  config: GrpcConfig;
  status: string;
  connected: boolean;
  resolve?: () => Promise<GrpcResolved>;
}

const usableRows = (rows: KeyValue[] | undefined) =>
  (rows ?? []).filter((r) => r.enabled !== false && r.key.trim() !== '');

export class GrpcSession extends CallSessionBase {
  schema = $state<GrpcSchema | null>(null);

  constructor(private host: GrpcHost) {
    super('grpc:event');
  }

  protected cancelRemote(id: string) {
    return api.grpcCancel(id);
  }

  get service(): GrpcService | undefined {
    return this.schema?.services.find((s) => s.name === this.host.config.service);
  }
  get method(): GrpcMethod | undefined {
    return this.service?.methods.find((m) => m.name === this.host.config.method);
  }

  async reflect(): Promise<void> {
    this.host.status = 'reflecting';
    this.error = '';
    try {
      let target = this.host.config.target;
      let tls: unknown = this.host.config.tls;
      if (this.host.resolve) ({ target, tls } = await this.host.resolve());
      this.adopt((await api.grpcReflect(target.trim(), tls)) as GrpcSchema);
    } catch (e) {
      this.fail(e);
    }
  }

  async loadProtos(): Promise<void> {
    const files = this.host.config.protoFiles ?? [];
    if (files.length === 0) return;
    this.host.status = 'reflecting';
    this.error = '';
    try {
      this.adopt((await api.grpcLoadProtos(files, includePaths(files))) as GrpcSchema);
    } catch (e) {
      this.fail(e);
    }
  }

  private fail(e: unknown) {
    this.host.status = 'error';
    this.error = errorText(e);
  }

  private adopt(schema: GrpcSchema) {
    if (this.schema) api.grpcDropSchema(this.schema.schemaId).catch(() => {});
    this.schema = schema;
    this.host.connected = true;
    this.host.status = 'ready';
    this.error = '';
    const c = this.host.config;
    const service = schema.services.find((s) => s.name === c.service) ?? schema.services[0];
    if (!service) {
      c.service = '';
      c.method = '';
      return;
    }
    if (service.name !== c.service) {
      this.pickService(service.name);
      return;
    }
    const method = service.methods.find((m) => m.name === c.method) ?? service.methods[0];
    if (!method) c.method = '';
    else if (method.name !== c.method) this.pickMethod(method.name);
  }

  pickService(name: string) {
    const c = this.host.config;
    c.service = name;
    const first = this.schema?.services.find((s) => s.name === name)?.methods[0];
    if (first) this.pickMethod(first.name);
    else c.method = '';
  }

  pickMethod(name: string) {
    const c = this.host.config;
    c.method = name;
    const m = this.service?.methods.find((x) => x.name === name);
    const template = (m?.requestTemplate ?? '').trim();
    c.message = template === '' ? '{}' : template;
  }

  async invoke(): Promise<void> {
    const schema = this.schema;
    const method = this.method;
    if (!schema || !method) return;
    const id = newId();
    this.callId = id;
    this.host.status = 'calling';
    this.lines.clear();
    await this.sub.ensure();
    const c = this.host.config;
    let values: GrpcResolved = { target: c.target, metadata: usableRows(c.metadata), message: c.message, tls: c.tls };
    if (this.host.resolve) {
      try {
        values = await this.host.resolve();
      } catch (e) {
        this.host.status = 'error';
        this.add('sys', `Resolve failed: ${errorText(e)}`);
        this.callId = null;
        return;
      }
    }
    try {
      await api.grpcInvoke({
        id,
        schemaId: schema.schemaId,
        target: values.target.trim(),
        tls: values.tls,
        service: c.service,
        method: method.name,
        metadata: values.metadata,
        messages: method.clientStreaming ? [] : [values.message]
      });
      this.registered(id);
      if (method.clientStreaming && this.callId === id) this.add('sys', 'Stream open — Send messages, then End.');
    } catch (e) {
      if (this.callId !== id) return;
      this.host.status = 'error';
      this.add('sys', `Invoke failed: ${errorText(e)}`);
      this.callId = null;
    }
  }

  async send(): Promise<void> {
    const id = this.callId;
    if (!id) return;
    let message = this.host.config.message;
    if (this.host.resolve) {
      try {
        message = (await this.host.resolve()).message;
      } catch (e) {
        this.add('sys', `Resolve failed: ${errorText(e)}`);
        return;
      }
    }
    const at = this.log.length;
    try {
      await api.grpcSend(id, message);
      this.lines.insert(at, { dir: 'out', text: message });
    } catch (e) {
      this.add('sys', `Send failed: ${errorText(e)}`);
    }
  }

  async end(): Promise<void> {
    const id = this.callId;
    if (!id) return;
    const at = this.log.length;
    try {
      await api.grpcEnd(id);
      this.lines.insert(at, { dir: 'sys', text: 'Half-closed request stream.' });
    } catch {
      /* a failing End shows nothing */
    }
  }

  disconnect(): void {
    this.dropCall();
    if (this.schema) api.grpcDropSchema(this.schema.schemaId).catch(() => {});
    this.schema = null;
    this.host.connected = false;
    this.host.status = 'idle';
    this.error = '';
    this.lines.clear();
  }

  destroy(): void {
    this.dropCall();
    if (this.schema) api.grpcDropSchema(this.schema.schemaId).catch(() => {});
    this.schema = null;
    this.sub.drop();
  }

  protected onCallEvent(e: Json) {
    const code = e.statusCode;
    switch (e.kind) {
      case 'message':
        this.add('in', String(e.data ?? ''));
        break;
      case 'end':
        this.host.status = 'done';
        this.add('sys', `Completed (status ${code ?? 0})`);
        this.callId = null;
        break;
      case 'error':
        this.host.status = 'error';
        this.add('sys', code !== undefined && code !== null ? `Error [${code}]: ${e.data ?? ''}` : `Error: ${e.data ?? ''}`);
        this.callId = null;
        break;
    }
  }
}

// ---------------------------------------------------------------- MCP

export interface McpTool {
  name: string;
  description?: string | null;
  inputSchema?: unknown;
}
export interface McpSessionInfo {
  sessionId: string;
  serverName: string;
  serverVersion: string;
  tools: McpTool[];
  resources: { uri: string; name?: string | null; description?: string | null; mimeType?: string | null }[];
  prompts: { name: string; description?: string | null }[];
}
export interface McpResolved {
  transport: unknown;
  arguments: string;
}
export interface McpHost {
  config: McpConfig;
  status: string;
  connected: boolean;
  resolve?: () => Promise<McpResolved>;
}

export class McpSession extends CallSessionBase {
  session = $state<McpSessionInfo | null>(null);
  private attempt = 0;

  constructor(private host: McpHost) {
    super('mcp:event');
  }

  protected cancelRemote(id: string) {
    return api.mcpCancel(id);
  }

  get tool(): McpTool | undefined {
    return this.session?.tools.find((t) => t.name === this.host.config.tool);
  }

  async connect(): Promise<void> {
    if (this.session) this.disconnect();
    const attempt = ++this.attempt;
    this.host.status = 'connecting';
    this.error = '';
    try {
      if (!this.host.resolve) throw new Error('no transport resolver');
      const { transport } = await this.host.resolve();
      const sessionId = newId();
      const info = (await api.mcpConnect(sessionId, transport)) as McpSessionInfo;
      if (attempt !== this.attempt) {
        api.mcpDisconnect(info.sessionId ?? sessionId).catch(() => {});
        return;
      }
      this.adopt({ ...info, sessionId: info.sessionId || sessionId });
    } catch (e) {
      if (attempt !== this.attempt) return;
      this.host.status = 'error';
      this.error = errorText(e);
    }
  }

  private adopt(info: McpSessionInfo) {
    this.session = info;
    this.host.connected = true;
    this.host.status = 'connected';
    this.error = '';
    const c = this.host.config;
    const tool = info.tools.find((t) => t.name === c.tool) ?? info.tools[0];
    if (!tool) c.tool = '';
    else if (tool.name !== c.tool) this.pickTool(tool.name);
    else if (c.arguments.trim() === '') c.arguments = argumentsTemplate(tool.inputSchema);
    const n = info.tools.length;
    this.add('sys', `Connected to ${info.serverName || 'server'} ${info.serverVersion} — ${n} ${n === 1 ? 'tool.' : 'tools.'}`);
  }

  pickTool(name: string) {
    const c = this.host.config;
    c.tool = name;
    c.arguments = argumentsTemplate(this.session?.tools.find((t) => t.name === name)?.inputSchema);
  }

  async call(): Promise<void> {
    const session = this.session;
    const tool = this.tool;
    if (!session || !tool) return;
    const id = newId();
    this.callId = id;
    this.host.status = 'calling';
    await this.sub.ensure();
    let args = this.host.config.arguments;
    if (this.host.resolve) {
      try {
        args = (await this.host.resolve()).arguments;
      } catch (e) {
        this.host.status = 'error';
        this.add('sys', `Resolve failed: ${errorText(e)}`);
        this.callId = null;
        return;
      }
    }
    this.add('out', `${tool.name} ${args.trim() === '' ? '{}' : args.trim()}`);
    try {
      await api.mcpCallTool({ id, sessionId: session.sessionId, tool: tool.name, arguments: args });
      this.registered(id);
    } catch (e) {
      if (this.callId !== id) return;
      this.host.status = 'error';
      this.add('sys', `Call failed: ${errorText(e)}`);
      this.callId = null;
    }
  }

  disconnect(): void {
    this.attempt++;
    this.dropCall();
    const s = this.session;
    this.session = null;
    if (s) api.mcpDisconnect(s.sessionId).catch(() => {});
    this.host.connected = false;
    this.host.status = 'idle';
    this.error = '';
    this.lines.clear();
  }

  destroy(): void {
    this.attempt++;
    this.dropCall();
    if (this.session) api.mcpDisconnect(this.session.sessionId).catch(() => {});
    this.session = null;
    this.sub.drop();
  }

  protected onCallEvent(e: Json) {
    switch (e.kind) {
      case 'message':
        this.add('in', formatToolResult(e.data));
        break;
      case 'log':
        this.add('sys', mcpLogText(e.data));
        break;
      case 'progress':
        this.add('sys', mcpProgressText(e.data));
        break;
      case 'end':
        this.host.status = 'connected';
        this.add('sys', 'Completed');
        this.callId = null;
        break;
      case 'error':
        this.host.status = 'error';
        this.add('sys', `Error: ${e.error ?? ''}`);
        this.callId = null;
        break;
    }
  }
}
