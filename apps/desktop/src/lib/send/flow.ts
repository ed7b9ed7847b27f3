// Sending the HTTP request of the active tab: consent for its scripts, the
// spec built by the core, execution under a request id with cancel,
// the result stored with the sending tab, the environment written back and the
// history entry. Also the resolvers the stream panels use and the copy as code.
import * as api from '$lib/api';
import { errorText } from '$lib/api';
import { clone, uuid } from '$lib/defaults';
import {
  effectiveScript,
  inheritanceChain,
  valueScripts,
  variableScopes,
  type ChainEntry
} from '$lib/editor/inherit';
import { editor, editorStoredRequest } from '$lib/stores/editor.svelte';
import { ask, flash, page } from '$lib/stores/page.svelte';
import { activeEnvironment, loadHistoryList, replaceEnvironment, session } from '$lib/stores/session.svelte';
import { reKey, setInflight, tabs } from '$lib/stores/tabs.svelte';
import type {
  AppPrefs,
  Environment,
  HistoryEntry,
  HttpRequestSpec,
  HttpResponseData,
  KeyValue,
  LoadedWorkspace,
  McpTransport,
  SavedEnvironment,
  StoredRequest,
  TlsConfig,
  Variable
} from '$lib/types';
import { copyAsCode as copySpecAsCode } from '$lib/codegen/copy';
import { liveControls } from '$lib/live/controls.svelte';
import { REASONS, consent } from './consent';
import { historyEntry, standaloneSpec, withEnvChanges, type Noted } from './records';

export interface RequestScope {
  ws: LoadedWorkspace | null;
  chain: ChainEntry[];
  env: Environment | null;
  scopes: Variable[][];
}

// The active request's workspace, inheritance chain, environment and variable scopes.
export function requestScope(): RequestScope {
  const ws = session.workspace;
  const chain = inheritanceChain(ws, editor.activePath ?? '');
  const env = ws ? activeEnvironment() : null;
  return { ws, chain, env, scopes: variableScopes(ws, chain, env, editor.requestLocalVars) };
}

export function scriptsInScope(s: RequestScope): string[] {
  return [
    effectiveScript(s.chain, 'preScript', editor.req.preScript),
    effectiveScript(s.chain, 'postScript', editor.req.postScript),
    ...valueScripts(s.scopes)
  ].filter((t) => t.trim() !== '');
}

// The request as the core resolves it: edited rows as they are, blank ones included.
function requestForSend(): StoredRequest {
  return {
    ...editorStoredRequest(),
    headers: clone(editor.req.headers),
    query: clone(editor.req.query),
    mcp: editor.protocol === 'mcp' ? clone(editor.mcp) : null
  };
}

export async function buildRequestSpec(s: RequestScope, method?: string): Promise<HttpRequestSpec> {
  const stored = requestForSend();
  if (method) stored.method = method;
  if (!s.ws) return standaloneSpec(stored, editor.req.query, page.prefs as AppPrefs);
  return (await api.buildSpec(s.ws.root, editor.activePath ?? '', stored, s.env, s.ws.globals, [])) as HttpRequestSpec;
}

interface TabResult {
  response: HttpResponseData | null;
  sentSpec: HttpRequestSpec | null;
  error: string | null;
}

// The result goes to the tab that sent: the editor when it is active, else its snapshot.
function storeResult(tabId: string, r: TabResult): void {
  if (tabs.activeId === tabId) {
    editor.response = r.response;
    editor.sentSpec = r.sentSpec;
    editor.error = r.error;
    return;
  }
  const snap = tabs.snapshots.get(tabId);
  if (snap) Object.assign(snap, r);
}

async function writeBackEnvironment(changes: Record<string, string>): Promise<void> {
  const ws = session.workspace;
  const env = activeEnvironment();
  if (!ws || !env) return;
  const i = ws.environments.findIndex((e) => e.id === env.id);
  if (i < 0) return;
  const path = ws.environmentPaths[i];
  try {
    const saved = (await api.saveEnvironment(path, withEnvChanges(env, changes))) as SavedEnvironment;
    // The workspace is replaced whole, so every view of it sees the new values.
    replaceEnvironment(path, saved);
    reKey('env', path, saved.path, saved.environment.name);
  } catch (e) {
    flash(`Env update failed: ${errorText(e)}`, 'error');
  }
}

async function recordHistory(ws: LoadedWorkspace | null, entry: HistoryEntry): Promise<void> {
  if (!ws || session.historyPaused) return;
  try {
    await api.appendHistory(ws.root, entry);
    await loadHistoryList();
  } catch {
    /* history is best effort */
  }
}

export const isCancellation = (text: string) => text.toLowerCase().includes('cancelled');

// Send: the "Send" button, Enter in the address, the shortcut and the palette.
export async function send(): Promise<void> {
  const tabId = tabs.activeId;
  if (!tabId || editor.protocol !== 'http' || editor.req.url.trim() === '') return;
  const scope = requestScope();
  if (!(await consent(scriptsInScope(scope), REASONS.send))) return;
  if (tabs.inflight[tabId] !== undefined || tabs.activeId !== tabId) return;
  editor.error = null;
  editor.response = null;
  editor.sentSpec = null;
  const noted: Noted = { name: editor.requestName, method: editor.req.method, url: editor.req.url, path: editor.activePath };
  const requestId = uuid();
  setInflight(tabId, requestId);
  try {
    let spec: HttpRequestSpec;
    let response: HttpResponseData;
    try {
      spec = await buildRequestSpec(scope);
      response = (await api.executeRequest(spec, requestId)) as HttpResponseData;
      storeResult(tabId, { response, sentSpec: spec, error: null });
    } catch (e) {
      const text = errorText(e);
      if (isCancellation(text)) flash('Cancelled');
      else storeResult(tabId, { response: null, sentSpec: null, error: text });
      return;
    }
    if (Object.keys(response.envChanges ?? {}).length > 0) await writeBackEnvironment(response.envChanges);
    await recordHistory(scope.ws, historyEntry(noted, spec, response));
  } finally {
    if (tabs.inflight[tabId] === requestId) setInflight(tabId, null);
  }
}

export function cancel(): void {
  const requestId = tabs.inflight[tabs.activeId];
  if (requestId !== undefined) api.cancelRequest(requestId).catch(() => {});
}

export const sending = (): boolean => tabs.inflight[tabs.activeId] !== undefined;

// ---- Resolvers of the stream panels ----

export class ResolveRefused extends Error {}

async function valueScriptConsent(s: RequestScope, reason: string): Promise<void> {
  if (!(await consent(valueScripts(s.scopes), reason))) throw new ResolveRefused('ƒx value scripts not enabled');
}

export async function resolvedVars(s: RequestScope): Promise<Record<string, string>> {
  if (!s.ws) return {};
  const vars = { ...(await api.resolveVars(s.scopes)) };
  if (!Object.hasOwn(vars, 'workspaceDir')) vars.workspaceDir = s.ws.root;
  return vars;
}

const liveRows = (rows: KeyValue[]) => rows.filter((r) => r.enabled && r.key !== '');

async function resolvedTls(s: RequestScope, target: string, tls: TlsConfig): Promise<TlsConfig> {
  if (!s.ws) return clone(tls);
  return (await api.resolveTls(
    s.ws.root,
    editor.activePath ?? '',
    target,
    clone(tls),
    s.env,
    s.ws.globals,
    editor.requestLocalVars
  )) as TlsConfig;
}

export async function resolveWsConnection(): Promise<{ url: string; headers: KeyValue[]; tls: TlsConfig }> {
  const s = requestScope();
  await valueScriptConsent(s, REASONS.connection);
  const vars = await resolvedVars(s);
  const url = await api.substituteText(editor.req.url, vars);
  const headers = await api.substituteRows(liveRows(editor.req.headers), vars);
  return { url, headers, tls: await resolvedTls(s, url, editor.req.tls) };
}

export async function resolveWsMessage(text: string): Promise<string> {
  const s = requestScope();
  await valueScriptConsent(s, REASONS.message);
  return api.substituteText(text, await resolvedVars(s));
}

export async function resolveSseStream(): Promise<HttpRequestSpec> {
  const s = requestScope();
  await valueScriptConsent(s, REASONS.stream);
  return buildRequestSpec(s, 'GET');
}

export async function resolveGrpcCall(): Promise<{ target: string; message: string; metadata: KeyValue[]; tls: TlsConfig }> {
  const s = requestScope();
  await valueScriptConsent(s, REASONS.connection);
  const vars = await resolvedVars(s);
  const [target, message] = await api.substituteTexts([editor.grpc.target, editor.grpc.message], vars);
  const metadata = await api.substituteRows(liveRows(editor.grpc.metadata), vars);
  return { target, message, metadata, tls: await resolvedTls(s, target, editor.grpc.tls) };
}

export function mcpCommandLine(t: McpTransport): string {
  return t.transport === 'stdio' ? [t.command, ...t.args].join(' ') : '';
}

function confirmMcpCommand(commandLine: string): Promise<boolean> {
  return new Promise((resolve) =>
    ask({
      title: 'Run this MCP command?',
      segments: [
        "This request starts a local MCP server by running a command on your machine. It hasn't been enabled. " +
          'A shared or imported workspace can ship a command that runs arbitrary code — review it and only enable it ' +
          'if you trust it: ',
        { text: commandLine, strong: true }
      ],
      confirmLabel: 'Enable & run',
      confirmOnly: true,
      danger: true,
      run: () => resolve(true),
      onCancel: () => resolve(false)
    })
  );
}

export async function resolveMcpConnection(): Promise<{ arguments: string; transport: McpTransport }> {
  const s = requestScope();
  await valueScriptConsent(s, REASONS.connection);
  const vars = await resolvedVars(s);
  const args = await api.substituteText(editor.mcp.arguments, vars);
  let transport: McpTransport;
  if (editor.mcp.transport === 'http') {
    const url = await api.substituteText(editor.req.url, vars);
    const headers = await api.substituteRows(liveRows(editor.req.headers), vars);
    transport = { transport: 'http', url, headers, tls: await resolvedTls(s, url, editor.req.tls) };
  } else {
    const command = (await api.substituteText(editor.mcp.command, vars)).trim();
    const argList = await api.substituteTexts(editor.mcp.args, vars);
    const env = await api.substituteRows(liveRows(editor.mcp.env), vars);
    transport = { transport: 'stdio', command, args: argList, env };
  }
  const needed = await api.untrustedMcpCommand(transport).catch(() => null);
  if (needed) {
    if (!(await confirmMcpCommand(mcpCommandLine(transport)))) throw new ResolveRefused('MCP command not enabled');
    await api.trustMcpCommand(needed).catch(() => {});
  }
  return { arguments: args, transport };
}

// ---- Copy as code ----

export async function copyAsCode(format: string): Promise<void> {
  if (editor.protocol !== 'http') return;
  const s = requestScope();
  if (!(await consent(valueScripts(s.scopes), REASONS.copy))) return;
  let spec: HttpRequestSpec;
  try {
    spec = await buildRequestSpec(s);
  } catch (e) {
    flash(errorText(e), 'error');
    return;
  }
  await copySpecAsCode(format, spec);
}

// The stream panels find their resolvers here.
type Resolvers = typeof liveControls.resolvers;
liveControls.resolvers = {
  ws: resolveWsConnection as Resolvers['ws'],
  wsMessage: resolveWsMessage,
  sse: resolveSseStream as unknown as Resolvers['sse'],
  grpc: resolveGrpcCall as Resolvers['grpc'],
  mcp: resolveMcpConnection
};
