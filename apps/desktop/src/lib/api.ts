// The interface's command client: one operation per core command, called by name
// with one object keyed by camelCase argument names, the event subscription, the
// failure text, and the shell facilities the interface uses. Operations add no
// logic beyond argument defaults; records travel as plain JSON.
import { transport, type EventHandler, type Unlisten } from './transport';

type Json = unknown;
type Vars = Record<string, string>;

export function invoke<T = Json>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke(name, args) as Promise<T>;
}

const call = invoke;

// Any failure as a text: a text as it is, an error object's message, anything else its text form.
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string')
    return (failure as { message: string }).message;
  try {
    return String(failure);
  } catch {
    return Object.prototype.toString.call(failure);
  }
}

export function listenEvent(name: string, handler: EventHandler): Promise<Unlisten> {
  return transport().listen(name, handler);
}

// Workspace tree and files
export const openWorkspace = (root: string) => call('open_workspace', { root });
export const folderExists = (path: string) => call<boolean>('folder_exists', { path });
export const createWorkspace = (root: string, name: string, seedSample = true) =>
  call('create_workspace', { root, name, seedSample });
export const renameWorkspace = (root: string, newName: string) => call('rename_workspace', { root, newName });
export const setActiveWorkspace = (root: string | null, environment: string | null) =>
  call('set_active_workspace', { root, environment });
export const takeLaunchPath = () => call<string | null>('take_launch_path');
export const createFolder = (parent: string, name: string) => call('create_folder', { parent, name });
export const cloneFolder = (path: string) => call('clone_folder', { path });
export const renameDir = (path: string, newName: string) => call<string>('rename_dir', { path, newName });
export const saveFolderSettings = (path: string, settings: Json) => call('save_folder_settings', { path, settings });
export const createRequest = (dir: string, name: string, protocol = 'http') =>
  call<string>('create_request', { dir, name, protocol });
export const loadRequest = (path: string) => call('load_request', { path });
export const saveRequest = (path: string, request: Json) => call<string>('save_request', { path, request });
export const cloneRequest = (path: string) => call('clone_request', { path });
export const renameRequest = (path: string, newName: string) => call<string>('rename_request', { path, newName });
export const moveItem = (srcPath: string, targetPath: string, into: boolean) =>
  call<string>('move_item', { srcPath, targetPath, into });
export const deleteItem = (path: string) => call('delete_item', { path });
export const openInFileManager = (path: string) => call('open_in_file_manager', { path });
export const importFileAuto = (workspaceRoot: string, targetDir: string, filePath: string) =>
  call('import_file_auto', { workspaceRoot, targetDir, filePath });
export const pickTextFile = (extensions: string[], name: string) => call('pick_text_file', { extensions, name });
export const saveResponse = (defaultName: string, body: string, bodyBase64: string | null) =>
  call<boolean>('save_response', { defaultName, body, bodyBase64 });

// Environments, variables and resolution
export const createEnvironment = (root: string, name: string) => call('create_environment', { root, name });
export const saveEnvironment = (path: string, environment: Json) => call('save_environment', { path, environment });
export const cloneEnvironment = (path: string) => call('clone_environment', { path });
export const renameEnvironment = (path: string, newName: string) =>
  call<string>('rename_environment', { path, newName });
export const saveGlobals = (root: string, globals: Json[]) => call('save_globals', { root, globals });
export const auditVariables = (workspaceRoot: string, envId: string | null) =>
  call('audit_variables', { workspaceRoot, envId });
export const removeUnusedVariables = (workspaceRoot: string, envId: string | null) =>
  call('remove_unused_variables', { workspaceRoot, envId });
export const removeUnsetVariables = (workspaceRoot: string, envId: string | null) =>
  call('remove_unset_variables', { workspaceRoot, envId });
export const substituteVars = (texts: string[], vars: Vars) => call<string[]>('substitute_vars', { texts, vars });
export const resolveVars = (scopes: Json) => call<Vars>('resolve_vars', { scopes });
export const evalValue = (expr: string, vars: Vars = {}) => call<string>('eval_value', { expr, vars });
export const buildSpec = (root: string, path: string, request: Json, env: Json, globals: Json[], extra: Json[][] = []) =>
  call('build_spec', { root, path, request, env, globals, extra });
export const resolveTls = (root: string, path: string, target: string, tls: Json, env: Json, globals: Json[], local: Json[]) =>
  call('resolve_tls', { root, path, target, tls, env, globals, local });
export const renderRequest = (spec: Json) => call('render_request', { spec });

export async function substituteTexts(texts: string[], vars: Vars): Promise<string[]> {
  if (texts.length === 0) return [];
  return substituteVars(texts, vars);
}

export async function substituteText(text: string, vars: Vars): Promise<string> {
  const out = await substituteVars([text], vars);
  return out.length > 0 ? out[0] : text;
}

export async function substituteRows<R extends { key: string; value: string }>(rows: R[], vars: Vars): Promise<R[]> {
  const out = await substituteTexts(rows.flatMap((r) => [r.key, r.value]), vars);
  return rows.map((r, i) => ({ ...r, key: out[2 * i], value: out[2 * i + 1] }));
}

// Secrets, trust and terms
export const scanMissingSecrets = (root: string) => call('scan_missing_secrets', { root });
export const getSecret = (reference: string) => call<string | null>('get_secret', { reference });
export const setSecret = (reference: string, value: string) => call('set_secret', { reference, value });
export const scriptsCanReadSecrets = () => call<boolean>('scripts_can_read_secrets');
export const setScriptsCanReadSecrets = (allowed: boolean) => call('set_scripts_can_read_secrets', { allowed });
export const untrustedScripts = (scripts: string[]) => call<string[]>('untrusted_scripts', { scripts });
export const trustScripts = (scripts: string[]) => call('trust_scripts', { scripts });
export const untrustedMcpCommand = (transport: Json) => call<string | null>('untrusted_mcp_command', { transport });
export const trustMcpCommand = (content: string) => call('trust_mcp_command', { content });
export const termsAccepted = () => call<boolean>('terms_accepted');
export const acceptTerms = () => call('accept_terms');

// Examples and history
export const loadExamples = (path: string) => call('load_examples', { path });
export const loadExampleMetas = (path: string) => call('load_example_metas', { path });
export const saveExample = (path: string, example: Json) => call('save_example', { path, example });
export const renameExample = (path: string, id: string, newName: string) => call('rename_example', { path, id, newName });
export const deleteExample = (path: string, id: string) => call('delete_example', { path, id });
export const loadHistory = (workspaceRoot: string, limit: number) => call('load_history', { workspaceRoot, limit });
export const appendHistory = (workspaceRoot: string, entry: Json) => call('append_history', { workspaceRoot, entry });
export const deleteHistoryEntry = (workspaceRoot: string, ts: number, url: string) =>
  call('delete_history_entry', { workspaceRoot, ts, url });
export const clearHistory = (workspaceRoot: string) => call('clear_history', { workspaceRoot });

// Git
export const gitInstalled = () => call<boolean>('git_installed');
export const gitIsRepo = (root: string) => call<boolean>('git_is_repo', { root });
export const gitInit = (root: string) => call('git_init', { root });
export const gitClone = (url: string, parent: string) => call<string>('git_clone', { url, parent });
export const gitStatus = (root: string) => call('git_status', { root });
export const gitDiffFile = (root: string, path: string) => call('git_diff_file', { root, path });
export const gitCommit = (root: string, message: string) => call('git_commit', { root, message });
export const gitPull = (root: string) => call('git_pull', { root });
export const gitPush = (root: string) => call('git_push', { root });
export const gitFetch = (root: string) => call('git_fetch', { root });
export const gitAddRemote = (root: string, name: string, url: string) => call('git_add_remote', { root, name, url });
export const gitListBranches = (root: string) => call<string[]>('git_list_branches', { root });
export const gitCreateBranch = (root: string, name: string) => call('git_create_branch', { root, name });
export const gitCheckoutBranch = (root: string, name: string) => call('git_checkout_branch', { root, name });
export const gitResolveConflict = (root: string, path: string, ours: boolean) =>
  call('git_resolve_conflict', { root, path, ours });

// HTTP, OAuth2, cookies, host certificates and preferences
export const executeRequest = (spec: Json, requestId: string) => call('execute_request', { spec, requestId });
export const cancelRequest = (requestId: string) => call('cancel_request', { requestId });
export const oauthGetToken = (config: Json, tokenRef: string | null = null, vars: Vars = {}) =>
  call('oauth_get_token', { config, tokenRef, vars });
export const oauthRefresh = (config: Json, tokenRef: string, vars: Vars = {}) =>
  call('oauth_refresh', { config, tokenRef, vars });
export const oauthTokenState = (tokenRef: string) => call('oauth_token_state', { tokenRef });
export const oauthClearToken = (tokenRef: string) => call('oauth_clear_token', { tokenRef });
export const cookiesList = () => call('cookies_list');
export const cookiesSet = (domain: string, path: string, name: string, value: string) =>
  call('cookies_set', { domain, path, name, value });
export const cookiesDelete = (domain: string, path: string, name: string) => call('cookies_delete', { domain, path, name });
export const clearCookies = () => call('clear_cookies');
export const getHostCerts = () => call<{ entries: Json[] }>('get_host_certs');
export const setHostCerts = (certs: { entries: Json[] }) => call('set_host_certs', { certs });
export const getAppPrefs = () => call<Record<string, unknown>>('get_app_prefs');
export const setAppPrefs = (prefs: Json) => call('set_app_prefs', { prefs });

// Streams
export const wsConnect = (id: string, url: string, headers: Json[], tls: Json) => call('ws_connect', { id, url, headers, tls });
export const wsSend = (id: string, message: string) => call('ws_send', { id, message });
export const wsClose = (id: string) => call('ws_close', { id });
export const sseConnect = (id: string, spec: Json) => call('sse_connect', { id, spec });
export const sseClose = (id: string) => call('sse_close', { id });
export const grpcReflect = (target: string, tls: Json) => call('grpc_reflect', { target, tls });
export const grpcLoadProtos = (files: string[], includes: string[]) => call('grpc_load_protos', { files, includes });
export const grpcDropSchema = (schemaId: string) => call('grpc_drop_schema', { schemaId });
export const grpcInvoke = (args: Record<string, unknown>) => call('grpc_invoke', args);
export const grpcSend = (id: string, message: string) => call('grpc_send', { id, message });
export const grpcEnd = (id: string) => call('grpc_end', { id });
export const grpcCancel = (id: string) => call('grpc_cancel', { id });

// MCP
export const mcpConnect = (sessionId: string, transport: Json) => call('mcp_connect', { sessionId, transport });
export const mcpCallTool = (args: Record<string, unknown>) => call('mcp_call_tool', args);
export const mcpCancel = (id: string) => call('mcp_cancel', { id });
export const mcpDisconnect = (sessionId: string) => call('mcp_disconnect', { sessionId });
export const mcpConnectInfo = (root: string | null = null, allowWrite = false) =>
  call('mcp_connect_info', { root, allowWrite });
export const mcpAddToHost = (host: string, pinned: boolean, root: string | null = null, allowWrite = false) =>
  call<string>('mcp_add_to_host', { host, pinned, root, allowWrite });
export const mcpSetClearOnExit = (enabled: boolean) => call('mcp_set_clear_on_exit', { enabled });

// Shell facilities
const shell = (facility: string, command: string, args: Record<string, unknown> = {}) =>
  call(`plugin:${facility}|${command}`, args);

export async function pickFolder(title: string): Promise<string | null> {
  const r = await shell('dialog', 'open', { options: { title, directory: true, multiple: false } });
  return typeof r === 'string' ? r : null;
}

function filters(extensions: string[], filterName: string) {
  return extensions.length === 0 ? undefined : [{ name: filterName, extensions }];
}

export async function pickFile(extensions: string[] = [], filterName = 'Files'): Promise<string | null> {
  const r = await shell('dialog', 'open', { options: { multiple: false, filters: filters(extensions, filterName) } });
  return typeof r === 'string' ? r : null;
}

export async function pickFiles(extensions: string[] = [], filterName = 'Files'): Promise<string[] | null> {
  const r = await shell('dialog', 'open', { options: { multiple: true, filters: filters(extensions, filterName) } });
  return Array.isArray(r) ? (r as string[]) : null;
}

export const copyText = (text: string) => shell('clipboard-manager', 'write_text', { text }).then(() => undefined);
export const openUrl = (url: string) => shell('opener', 'open_url', { url }).then(() => undefined);

export const currentWindow = {
  show: () => shell('window', 'show').then(() => undefined),
  setTitle: (title: string) => shell('window', 'set_title', { value: title }).then(() => undefined),
  setTheme: (theme: 'light' | 'dark' | null) => shell('window', 'set_theme', { theme }).then(() => undefined),
  close: () => shell('window', 'close').then(() => undefined),
  destroy: () => shell('window', 'destroy').then(() => undefined),
  // The shell offers every close of the window to the page first: a handler that
  // calls preventDefault keeps the window; otherwise it is destroyed.
  async onCloseRequested(handler: (event: { preventDefault(): void }) => void | Promise<void>): Promise<Unlisten> {
    return listenEvent('window:close-requested', async () => {
      let prevented = false;
      await handler({ preventDefault: () => (prevented = true) });
      if (!prevented) await shell('window', 'destroy');
    });
  }
};

export interface UpdateInfo {
  version: string;
  // The running version, as the updater reports it.
  currentVersion: string | null;
  date: string | null;
  body: string | null;
}

export async function checkForUpdate(): Promise<UpdateInfo | null> {
  const r = (await shell('updater', 'check')) as (Partial<UpdateInfo> & { version: string; available?: boolean }) | null;
  if (!r || r.available === false) return null;
  return { version: r.version, currentVersion: r.currentVersion ?? null, date: r.date ?? null, body: r.body ?? null };
}

type Progress = { event: 'Started'; contentLength: number | null } | { event: 'Progress'; chunkLength: number } | { event: 'Finished' };

export async function installUpdate(
  update: UpdateInfo,
  onProgress: (done: number, total: number | null) => void
): Promise<void> {
  let done = 0;
  let total: number | null = null;
  const off = await listenEvent('updater:progress', (p) => {
    const e = p as Progress;
    if (e.event === 'Started') {
      total = e.contentLength;
      onProgress(0, total);
    } else if (e.event === 'Progress') {
      done += e.chunkLength;
      onProgress(done, total);
    } else if (total != null) onProgress(total, total);
    else onProgress(done, null);
  });
  try {
    await shell('updater', 'download_and_install', { version: update.version });
  } finally {
    off();
  }
  await shell('process', 'restart');
}

export const appVersion = () => shell('app', 'version') as Promise<string>;

const platform = typeof navigator === 'undefined' ? '' : navigator.platform || navigator.userAgent;
export const isMac = /Mac|iPhone|iPad|iPod/.test(platform);
export const isWindows = /Win/.test(platform);
export const fileManagerName = isMac ? 'Finder' : isWindows ? 'Explorer' : 'File Manager';
