// The workspace session: the one open workspace, opening (launch folder, last
// workspace, recents, picker, second start) and creating, closing, reloading,
// the recents, the active environment with its per-workspace memory and the
// active-workspace pointer, the item actions of the tree, the editors' saves,
// and the history callbacks.
import * as api from '$lib/api';
import { errorText } from '$lib/api';
import { clone, lastSegment, mergeQueryRows, sameRoot, urlWithoutQuery, uuid } from '$lib/defaults';
import { findRequestNode } from '$lib/workspaceTree';
import type {
  AuthConfig,
  Environment,
  FolderSettings,
  HistoryEntry,
  KeyValue,
  LoadedWorkspace,
  RecentWorkspace,
  RequestBody,
  SavedEnvironment,
  StoredRequest,
  TlsConfig,
  TreeNode,
  Variable
} from '$lib/types';
import { editor, editorCanonicalText, editorStoredRequest } from './editor.svelte';
import { session } from './sessionState.svelte';
import { ask, askDiscard, flash, flashFailure, page, unsavedTabsMessage } from './page.svelte';
import {
  activeTab,
  closeAllWithoutAsking,
  closeByPath,
  isRequestTab,
  markSaved,
  openRequest,
  reKey,
  renameInactiveRequest,
  restoreTabs,
  tabs,
  unsavedCount,
  followPathChange
} from './tabs.svelte';

export type ItemAction =
  | { kind: 'newRequest'; dir: string; protocol?: string }
  | { kind: 'newFolder'; dir: string }
  | { kind: 'newEnvironment' }
  | { kind: 'clone' | 'cloneDir' | 'cloneEnv'; path: string }
  | { kind: 'rename'; target: 'request' | 'dir' | 'environment'; path: string; current: string }
  | { kind: 'renameExample'; path: string; id: string; current: string }
  | { kind: 'deleteExample'; path: string; id: string; label: string }
  | { kind: 'renameWorkspace'; current: string }
  | { kind: 'delete'; path: string; label: string; isEnv?: boolean }
  | { kind: 'move'; srcPath: string; targetPath: string; into: boolean }
  | { kind: 'setActiveEnv'; envId: string | null }
  | { kind: 'auditVars'; envId?: string | null }
  | { kind: 'removeUnusedVars' | 'removeUnsetVars'; envId: string | null };

export const RECENTS_KEY = 'orvanel:recentWorkspaces';
export const LAST_WORKSPACE_KEY = 'orvanel:lastWorkspace';
export const HISTORY_PAUSED_KEY = 'orvanel.historyPaused';
export const lastEnvKey = (root: string) => `orvanel:lastEnv:${root}`;
const MAX_RECENTS = 10;
const HISTORY_LIMIT = 100;

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* ignored */
  }
}
function storageRemove(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    /* ignored */
  }
}

// ---- Pure rules ----

// The recents from their stored text: entries with a non-empty text root.
export function parseRecents(text: string | null): RecentWorkspace[] {
  if (!text) return [];
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v
    .filter((e) => e && typeof e === 'object' && typeof e.root === 'string' && e.root !== '')
    .map((e) => ({
      root: e.root as string,
      name: typeof e.name === 'string' ? e.name : '',
      openedAt: typeof e.openedAt === 'number' ? e.openedAt : 0
    }));
}

export function withRecent(list: RecentWorkspace[], root: string, name: string, now: number): RecentWorkspace[] {
  return [{ root, name, openedAt: now }, ...list.filter((r) => !sameRoot(r.root, root))].slice(0, MAX_RECENTS);
}

// The environment restore rule: the stored choice when it still names an
// environment, no environment when the user chose none, else the current one
// when valid, else the first.
export function restoreEnvId(ws: LoadedWorkspace, current: string | null, stored: string | null): string | null {
  const valid = (x: string | null) => (x != null && ws.environments.some((e) => e.id === x) ? x : null);
  const fallback = valid(current) ?? ws.environments[0]?.id ?? null;
  if (stored === null) return fallback;
  if (stored === '') return null;
  return valid(stored) ?? fallback;
}

// "{s}s", "{m}m", "{h}h" or "{d}d" since `openedAt`.
export function recentAge(openedAt: number, now: number): string {
  const s = Math.max(0, Math.floor(now - openedAt));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);

// ---- State ----

export { session };



export function readStoredState(): void {
  session.recents = parseRecents(storageGet(RECENTS_KEY));
  session.historyPaused = !!storageGet(HISTORY_PAUSED_KEY);
}
if (typeof localStorage !== 'undefined') readStoredState();

export function activeEnvironment(): Environment | null {
  const ws = session.workspace;
  if (!ws || session.activeEnvId == null) return null;
  return ws.environments.find((e) => e.id === session.activeEnvId) ?? null;
}

// Keeps the per-workspace environment memory and the active-workspace pointer current.
function recordEnvironment(): void {
  const ws = session.workspace;
  if (ws) {
    if (ws.environments.length === 0) storageRemove(lastEnvKey(ws.root));
    else storageSet(lastEnvKey(ws.root), session.activeEnvId ?? '');
  }
  syncPointer();
}

export function syncPointer(): void {
  const root = session.workspace?.root ?? null;
  const env = root ? (activeEnvironment()?.name ?? null) : null;
  const pair = JSON.stringify([root, env]);
  if (pair === session.lastPointer) return;
  session.lastPointer = pair;
  api.setActiveWorkspace(root, env).catch(() => {});
}

export function setActiveEnv(envId: string | null): void {
  session.activeEnvId = envId;
  recordEnvironment();
}

function storeRecents(list: RecentWorkspace[]): void {
  session.recents = list;
  storageSet(RECENTS_KEY, JSON.stringify(list));
}

export function removeRecent(root: string): void {
  storeRecents(session.recents.filter((r) => !sameRoot(r.root, root)));
}

export function clearRecents(): void {
  storeRecents([]);
}

// ---- Opening, taking, closing ----

async function take(ws: LoadedWorkspace): Promise<void> {
  const current = session.workspace;
  if (current && !sameRoot(current.root, ws.root)) closeAllWithoutAsking();
  session.workspace = ws;
  storageSet(LAST_WORKSPACE_KEY, ws.root);
  storeRecents(withRecent(session.recents, ws.root, ws.name, nowSeconds()));
  session.activeEnvId = restoreEnvId(ws, session.activeEnvId, storageGet(lastEnvKey(ws.root)));
  recordEnvironment();
  void loadHistoryList();
  await restoreTabs(ws);
}

// Asks the discard question when tabs have unsaved changes; resolves whether to go on.
function confirmDiscard(): Promise<boolean> {
  const n = unsavedCount();
  if (n === 0) return Promise.resolve(true);
  return new Promise((resolve) =>
    askDiscard(
      unsavedTabsMessage(n),
      () => resolve(true),
      () => resolve(false)
    )
  );
}

export async function closeWorkspace(): Promise<void> {
  if (!(await confirmDiscard())) return;
  closeAllWithoutAsking();
  session.workspace = null;
  session.history = [];
  storageRemove(LAST_WORKSPACE_KEY);
  syncPointer();
}

interface Remembered {
  ws: LoadedWorkspace;
  envId: string | null;
}

async function restorePrevious(prev: Remembered | null): Promise<void> {
  if (!prev || session.workspace) return;
  session.workspace = prev.ws;
  session.activeEnvId = prev.envId;
  recordEnvironment();
  void loadHistoryList();
  await restoreTabs(prev.ws);
}

function folderName(path: string): string {
  return lastSegment(path);
}

// Opens a folder as the workspace; an empty path closes the workspace.
export async function openWorkspace(path: string): Promise<void> {
  if (!path) return closeWorkspace();
  const open = session.workspace;
  if (open && !sameRoot(open.root, path) && !(await confirmDiscard())) return;
  let prev: Remembered | null = null;
  const current = session.workspace;
  if (current && !sameRoot(current.root, path)) {
    prev = { ws: current, envId: session.activeEnvId };
    closeAllWithoutAsking();
    session.workspace = null;
  }
  session.restoring = true;
  try {
    const ws = (await api.openWorkspace(path)) as LoadedWorkspace;
    await take(ws);
  } catch (e) {
    const text = errorText(e);
    if (text.includes('not a Orvanel workspace') && (await api.folderExists(path).catch(() => null)) === false) {
      // A recent (or a launch folder) that was deleted: creating would bring it back.
      removeRecent(path);
      flash(`Open failed: the folder “${path}” no longer exists`, 'error');
      await restorePrevious(prev);
    } else if (text.includes('not a Orvanel workspace')) {
      const folder = folderName(path) || 'this folder';
      ask({
        title: 'Not an Orvanel workspace',
        message: `“${folder}” isn't an Orvanel workspace yet (no orvanel.workspace.yaml). Create one here? Your existing files won't be touched.`,
        confirmOnly: true,
        confirmLabel: 'Create workspace',
        run: async () => {
          await createWorkspaceIn(path);
          await restorePrevious(prev);
        },
        onCancel: () => void restorePrevious(prev)
      });
    } else {
      removeRecent(path);
      flashFailure('Open', e);
      await restorePrevious(prev);
    }
  } finally {
    session.restoring = false;
  }
}

export async function createWorkspaceIn(path: string): Promise<void> {
  const name = lastSegment(path) || 'Workspace';
  try {
    const ws = (await api.createWorkspace(path, name, true)) as LoadedWorkspace;
    await take(ws);
    flash('Workspace created');
  } catch (e) {
    flashFailure('Create', e);
  }
}

// Takes a workspace handed back by another view (the import wizard, a clone).
export async function takeWorkspace(ws: LoadedWorkspace): Promise<void> {
  await take(ws);
}

export async function reload(): Promise<void> {
  const ws = session.workspace;
  if (!ws) return;
  const loaded = (await api.openWorkspace(ws.root)) as LoadedWorkspace;
  if (!session.workspace || !sameRoot(session.workspace.root, ws.root)) return;
  session.workspace = loaded;
  session.activeEnvId = restoreEnvId(loaded, session.activeEnvId, storageGet(lastEnvKey(loaded.root)));
  recordEnvironment();
}

// A reload whose failure is not the caller's concern.
export function reloadQuietly(): Promise<void> {
  return reload().catch(() => {});
}

// At mount: the launch folder, else the last workspace, opened with restoring set.
export async function boot(): Promise<void> {
  readStoredState();
  syncPointer();
  const last = storageGet(LAST_WORKSPACE_KEY) ?? '';
  session.restoring = last !== '';
  const launch = await api.takeLaunchPath().catch(() => null);
  const path = launch || last;
  if (!path) {
    session.restoring = false;
    return;
  }
  await openWorkspace(path);
}

// "open-path": a later start handed its folder over.
export async function openLaunchPath(): Promise<void> {
  const path = await api.takeLaunchPath().catch(() => null);
  if (path) await openWorkspace(path);
}

export async function pickAndOpen(title = 'Choose workspace folder'): Promise<void> {
  const path = await api.pickFolder(title).catch(() => null);
  if (path) await openWorkspace(path);
}

// ---- Item actions ----

const NEW_REQUEST_TITLES: Record<string, string> = {
  ws: 'New WebSocket request',
  sse: 'New SSE request',
  grpc: 'New gRPC request',
  mcp: 'New MCP request'
};

export async function itemAction(action: ItemAction): Promise<void> {
  const ws = session.workspace;
  if (!ws) return;
  const root = ws.root;
  switch (action.kind) {
    case 'setActiveEnv':
      setActiveEnv(action.envId);
      return;
    case 'newEnvironment':
      ask({
        title: 'New environment',
        placeholder: 'Environment name',
        confirmLabel: 'Create',
        run: async (name) => {
          await api.createEnvironment(root, name);
          await reload();
        }
      });
      return;
    case 'newRequest': {
      const protocol = action.protocol ?? 'http';
      ask({
        title: NEW_REQUEST_TITLES[protocol] ?? 'New request',
        placeholder: 'Request name',
        confirmLabel: 'Create',
        run: async (name) => {
          const path = await api.createRequest(action.dir, name, protocol);
          await reload();
          await openRequest(path, true);
        }
      });
      return;
    }
    case 'newFolder':
      ask({
        title: 'New folder',
        placeholder: 'Folder name',
        confirmLabel: 'Create',
        run: async (name) => {
          await api.createFolder(action.dir, name);
          await reload();
        }
      });
      return;
    case 'clone':
    case 'cloneDir':
    case 'cloneEnv': {
      const run = { clone: api.cloneRequest, cloneDir: api.cloneFolder, cloneEnv: api.cloneEnvironment }[action.kind];
      try {
        await run(action.path);
        await reload();
      } catch (e) {
        flashFailure('Clone', e);
      }
      return;
    }
    case 'move':
      try {
        const newPath = await api.moveItem(action.srcPath, action.targetPath, action.into);
        if (typeof newPath === 'string') followPathChange(action.srcPath, newPath);
        await reload();
      } catch (e) {
        flashFailure('Move', e);
      }
      return;
    case 'rename':
      ask({
        title: 'Rename',
        initial: action.current,
        confirmLabel: 'Rename',
        run: (name) => renameItem(action.target, action.path, name)
      });
      return;
    case 'renameExample':
      ask({
        title: 'Rename example',
        initial: action.current,
        confirmLabel: 'Rename',
        run: async (name) => {
          await api.renameExample(action.path, action.id, name);
          await reload();
        }
      });
      return;
    case 'deleteExample':
      ask({
        title: `Delete example “${action.label}”?`,
        message: 'This cannot be undone.',
        confirmOnly: true,
        danger: true,
        confirmLabel: 'Delete',
        run: async () => {
          await api.deleteExample(action.path, action.id);
          await reload();
        }
      });
      return;
    case 'renameWorkspace':
      ask({
        title: 'Rename workspace',
        initial: action.current,
        confirmLabel: 'Rename',
        run: async (name) => {
          await api.renameWorkspace(root, name);
          storeRecents(session.recents.map((r) => (sameRoot(r.root, root) ? { ...r, name } : r)));
          await reload();
        }
      });
      return;
    case 'delete':
      ask({
        title: `Delete “${action.label}”?`,
        message: action.isEnv ? 'Any secret values will be removed from secure storage.' : 'This cannot be undone.',
        confirmOnly: true,
        danger: true,
        confirmLabel: 'Delete',
        run: async () => {
          await api.deleteItem(action.path);
          closeByPath(action.path);
          await reload();
        }
      });
      return;
    case 'auditVars':
      page.dialogs.audit = { envId: action.envId ?? null };
      return;
    case 'removeUnusedVars':
    case 'removeUnsetVars': {
      const unused = action.kind === 'removeUnusedVars';
      ask({
        title: unused ? 'Remove unused variables?' : 'Remove unset variables?',
        message: unused
          ? 'This will remove any variables that are not referenced in any request. This cannot be undone.'
          : 'This will remove any variables that have empty values. This cannot be undone.',
        confirmOnly: true,
        danger: true,
        confirmLabel: 'Remove',
        run: async () => {
          if (unused) await api.removeUnusedVariables(root, action.envId);
          else await api.removeUnsetVariables(root, action.envId);
          await reload();
          flash(unused ? 'Unused variables removed' : 'Unset variables removed');
        }
      });
      return;
    }
  }
}

async function renameItem(target: 'request' | 'dir' | 'environment', path: string, name: string): Promise<void> {
  if (target === 'request') {
    const newPath = await api.renameRequest(path, name);
    const active = activeTab();
    if (active && isRequestTab(active) && editor.activePath === path) {
      editor.activePath = newPath;
      editor.requestName = name;
      await writeEditorRequest(newPath);
    } else {
      renameInactiveRequest(path, newPath, name);
      if (editor.activePath === path) editor.activePath = newPath;
    }
  } else if (target === 'dir') {
    const newPath = await api.renameDir(path, name);
    // The folder's own tab first, while it is still at the old path; then what lies below.
    reKey('folder', path, newPath, name);
    followPathChange(path, newPath);
  } else {
    const newPath = await api.renameEnvironment(path, name);
    reKey('env', path, newPath, name);
  }
  await reload();
}

// ---- Saving the request in the editor ----

// Writes the editor's request at `path`: the returned path becomes the tab's,
// the tab is clean, the workspace is read again and "Saved" shows.
// The save moved every secret value into the vault: the file now holds an empty
// value and a reference. The editor takes the stored auth and TLS settings back,
// so its secret fields show stored secrets and the clear text leaves the page,
// unless the user edited the request while the save ran.
async function adoptStoredSecrets(tabId: string, text: string, path: string): Promise<void> {
  const stored = (await api.loadRequest(path).catch(() => null)) as StoredRequest | null;
  if (!stored || tabs.activeId !== tabId || editorCanonicalText() !== text) return;
  if (stored.auth) {
    const token = editor.req.auth.type === 'oauth2' ? (editor.req.auth as { accessToken?: string }).accessToken : undefined;
    editor.req.auth = token !== undefined && stored.auth.type === 'oauth2' ? { ...stored.auth, accessToken: token } : stored.auth;
  }
  if (stored.tls) editor.req.tls = stored.tls;
}

export async function writeEditorRequest(path: string): Promise<boolean> {
  const tabId = tabs.activeId;
  let text = editorCanonicalText();
  const name = editor.requestName;
  try {
    const saved = await api.saveRequest(path, editorStoredRequest());
    const written = typeof saved === 'string' && saved !== '' ? saved : path;
    await adoptStoredSecrets(tabId, text, written);
    if (tabs.activeId === tabId) text = editorCanonicalText();
    markSaved(tabId, text, name, written);
    await reloadQuietly();
    flash('Saved');
    return true;
  } catch (e) {
    flashFailure('Save', e);
    return false;
  }
}

// The Save button: with a path, write; in a workspace without one, ask for a name first.
export async function saveEditorRequest(): Promise<void> {
  if (editor.activePath) {
    await writeEditorRequest(editor.activePath);
    return;
  }
  const ws = session.workspace;
  if (!ws) return;
  const tabId = tabs.activeId;
  ask({
    title: 'Save request',
    initial: editor.requestName === 'Untitled' ? '' : editor.requestName,
    placeholder: 'Request name',
    confirmLabel: 'Save',
    run: async (name) => {
      try {
        const path = await api.createRequest(ws.root, name, editor.protocol);
        if (tabs.activeId !== tabId) return;
        editor.requestName = name;
        editor.activePath = path;
        if (!editor.requestId) {
          // The new file carries the id the store gave it; keep it.
          const created = (await api.loadRequest(path).catch(() => null)) as StoredRequest | null;
          editor.requestId = created?.id || uuid();
        }
        await writeEditorRequest(path);
      } catch (e) {
        flashFailure('Save', e);
      }
    }
  });
}

// ---- Editors' saves (environment, globals, folder settings) ----

// The workspace with the environment listed at `oldPath` replaced by a saved one
// (its file may have moved); false when the workspace does not list that path.
export function replaceEnvironment(oldPath: string, saved: SavedEnvironment): boolean {
  const cur = session.workspace;
  const i = cur ? cur.environmentPaths.indexOf(oldPath) : -1;
  if (!cur || i < 0) return false;
  session.workspace = {
    ...cur,
    environments: cur.environments.map((e, j) => (j === i ? saved.environment : e)),
    environmentPaths: cur.environmentPaths.map((p, j) => (j === i ? saved.path : p))
  };
  syncPointer();
  return true;
}

export async function saveEnvironmentAt(path: string, environment: Environment): Promise<boolean> {
  const ws = session.workspace;
  if (!ws) return false;
  try {
    const saved = (await api.saveEnvironment(path, environment)) as SavedEnvironment;
    if (!replaceEnvironment(path, saved)) await reloadQuietly();
    reKey('env', path, saved.path, saved.environment.name);
    syncPointer();
    flash('Environment saved');
    return true;
  } catch (e) {
    flashFailure('Save', e);
    return false;
  }
}

export async function saveGlobals(variables: Variable[]): Promise<boolean> {
  const ws = session.workspace;
  if (!ws) return false;
  try {
    const list = (await api.saveGlobals(ws.root, variables)) as Variable[];
    const cur = session.workspace;
    if (cur && sameRoot(cur.root, ws.root)) session.workspace = { ...cur, globals: list ?? variables };
    flash('Globals saved');
    return true;
  } catch (e) {
    flashFailure('Save', e);
    return false;
  }
}

// The tree with the settings of the folder at `path` replaced; null when no folder has that path.
function withFolderSettings(nodes: TreeNode[], path: string, s: FolderSettings): TreeNode[] | null {
  for (let i = 0; i < nodes.length; i++) {
    const n = nodes[i];
    if (n.type !== 'folder') continue;
    const next: TreeNode | null =
      n.path === path
        ? { ...n, ...clone(s), type: 'folder', name: n.name, path: n.path, nodes: n.nodes }
        : (() => {
            const inner = withFolderSettings(n.nodes, path, s);
            return inner ? { ...n, nodes: inner } : null;
          })();
    if (next) return nodes.map((m, j) => (j === i ? next : m));
  }
  return null;
}

export async function saveFolderSettingsAt(path: string, settings: FolderSettings): Promise<boolean> {
  const ws = session.workspace;
  if (!ws) return false;
  try {
    const written = (await api.saveFolderSettings(path, settings)) as FolderSettings;
    const s: FolderSettings = {
      ...written,
      timeoutMs: written.timeoutMs ?? null,
      followRedirects: written.followRedirects ?? null,
      maxRedirects: written.maxRedirects ?? null
    };
    const cur = session.workspace;
    if (cur) {
      if (sameRoot(cur.root, path)) session.workspace = { ...cur, rootSettings: s };
      else {
        const nodes = withFolderSettings(cur.nodes, path, s);
        if (nodes) session.workspace = { ...cur, nodes };
        else await reloadQuietly();
      }
    }
    flash('Settings saved');
    return true;
  } catch (e) {
    flashFailure('Save', e);
    return false;
  }
}

// ---- History ----

export async function loadHistoryList(): Promise<void> {
  const ws = session.workspace;
  if (!ws) {
    session.history = [];
    return;
  }
  try {
    const list = (await api.loadHistory(ws.root, HISTORY_LIMIT)) as HistoryEntry[];
    if (session.workspace && sameRoot(session.workspace.root, ws.root)) session.history = list ?? [];
  } catch {
    /* the previous list stays */
  }
}

export function toggleRecording(): void {
  session.historyPaused = !session.historyPaused;
  storageSet(HISTORY_PAUSED_KEY, session.historyPaused ? '1' : '');
}

export function clearHistory(): void {
  const ws = session.workspace;
  if (!ws) return;
  ask({
    title: 'Clear history?',
    message: 'This will remove all history entries. This cannot be undone.',
    confirmOnly: true,
    danger: true,
    confirmLabel: 'Clear',
    run: async () => {
      await api.clearHistory(ws.root);
      await loadHistoryList();
      flash('History cleared');
    }
  });
}

export async function deleteHistoryEntry(entry: HistoryEntry): Promise<void> {
  const ws = session.workspace;
  if (!ws) return;
  try {
    await api.deleteHistoryEntry(ws.root, entry.ts, entry.url);
    await loadHistoryList();
  } catch (e) {
    flash(errorText(e), 'error');
  }
}

export function addHistoryAsExample(entry: HistoryEntry): void {
  const ws = session.workspace;
  if (!ws) return;
  let target: string | null = null;
  if (entry.sourcePath && findRequestNode(ws.nodes, entry.sourcePath)) target = entry.sourcePath;
  else if (isRequestTab(activeTab()) && editor.activePath) target = editor.activePath;
  if (!target) {
    flash('Open the target request first to add this as its example', 'error');
    return;
  }
  const node = findRequestNode(ws.nodes, target);
  const requestName = node ? node.name : 'request';
  const path = target;
  ask({
    title: 'Add as example',
    message: `Saved next to “${requestName}”. Secrets are redacted.`,
    initial: entry.name || `${entry.status} ${entry.method}`.trim(),
    placeholder: 'Example name',
    confirmLabel: 'Save',
    run: async (name) => {
      await api.saveExample(path, {
        id: uuid(),
        name: name || entry.name || String(entry.status),
        ts: nowSeconds(),
        status: entry.status,
        spec: entry.spec,
        response: entry.response ?? null
      });
      await reload();
      flash('Example saved');
    }
  });
}

// ---- Dialog wiring ----

export function openImportWizard(dir = ''): void {
  const root = session.workspace?.root ?? '';
  page.dialogs.importWizard = { root, target: dir || root };
}

export function openCurlImport(dir = ''): void {
  page.dialogs.curlImport = { target: dir };
}

// The folder the palette's cURL import targets: that of the request in the
// editor, else the workspace root, else empty.
export function curlImportTarget(): string {
  const p = editor.activePath;
  if (p) {
    const cut = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
    if (cut > 0) return p.slice(0, cut);
  }
  return session.workspace?.root ?? '';
}

export interface ParsedCurl {
  method: string;
  url: string;
  query: KeyValue[];
  headers: KeyValue[];
  body: RequestBody;
  auth: AuthConfig;
  tls: TlsConfig;
}

// A request parsed from a cURL command, written as a new request of the target folder.
export async function importCurlRequest(target: string, name: string, parsed: ParsedCurl): Promise<void> {
  const ws = session.workspace;
  if (!ws) return;
  try {
    const path = await api.createRequest(target || ws.root, name);
    const request: StoredRequest = {
      id: uuid(),
      name,
      protocol: 'http',
      grpc: null,
      mcp: null,
      method: parsed.method,
      url: urlWithoutQuery(parsed.url),
      headers: parsed.headers,
      query: mergeQueryRows(parsed.url, parsed.query).filter((r) => !(r.key === '' && r.value === '')),
      body: parsed.body,
      variables: [],
      followRedirects: null,
      maxRedirects: null,
      timeoutMs: null,
      auth: parsed.auth,
      tls: parsed.tls,
      preScript: '',
      postScript: ''
    };
    await api.saveRequest(path, request);
    await reload();
    await openRequest(path, true);
    flash('Imported from cURL');
  } catch (e) {
    flashFailure('cURL import', e);
  }
}

export function openRunner(path: string, name: string): void {
  page.dialogs.runner = { path, name };
}

export function openClone(): void {
  page.dialogs.clone = true;
}
