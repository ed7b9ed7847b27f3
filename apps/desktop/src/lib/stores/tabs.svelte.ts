// The page's tabs: one per open request, environment (or the globals) or
// folder's settings. The one request editor holds the active request tab's
// state; every other request tab keeps a snapshot of it.
import { cancelRequest, errorText, loadExamples, loadRequest } from '$lib/api';
import { isBelow, sameRoot, trimSeparators, uuid } from '$lib/defaults';
import { findFolder } from '$lib/workspaceTree';
import type { Environment, Example, HistoryEntry, HttpRequestSpec, HttpResponseData, LoadedWorkspace, Protocol, StoredRequest, TreeNode } from '$lib/types';
import {
  blankSnapshot,
  canonicalText,
  editor,
  editorCanonicalParts,
  editorCanonicalText,
  sameParts,
  type CanonicalParts,
  loadSnapshot,
  snapshot,
  snapshotOfSpec,
  snapshotOfStored,
  type TabSnapshot
} from './editor.svelte';
import { askDiscard, flash, flashFailure, unsavedTabsMessage } from './page.svelte';
import { session } from './sessionState.svelte';

export type TabType = 'env' | 'folder';

export interface PageTab {
  id: string;
  title: string;
  baseline: string;
  dirty: boolean;
  type?: TabType;
  path?: string;
  historyKey?: string;
}

// What an environment or folder tab's editor offers the page (the save shortcut).
export interface TabEditorHandle {
  save(): unknown;
}

export interface StoredTab {
  type: 'request' | 'env' | 'folder';
  path: string;
}

export interface StoredTabs {
  tabs: StoredTab[];
  active: StoredTab | null;
}

class TabsState {
  list = $state<PageTab[]>([]);
  activeId = $state('');
  // Request id of the send in flight, per request tab (set by the send flow).
  inflight = $state<Record<string, string>>({});
  // Drag of a tab onto another.
  dragId = $state<string | null>(null);
  dropId = $state<string | null>(null);
  // Smooth scrolling of the active tab into view (off while stored tabs reopen).
  smooth = $state(true);
  // Set while stored tabs reopen, so that the partial list is not stored.
  reopening = $state(false);
  snapshots = new Map<string, TabSnapshot>();
  handles = new Map<string, TabEditorHandle>();
}

export const tabs = new TabsState();

export const isRequestTab = (t: PageTab | undefined | null): boolean => !!t && t.type === undefined;

export function activeTab(): PageTab | undefined {
  return tabs.list.find((t) => t.id === tabs.activeId);
}

export function tabById(id: string): PageTab | undefined {
  return tabs.list.find((t) => t.id === id);
}

// The file or folder a tab shows.
export function tabPath(t: PageTab): string | null {
  if (t.type) return t.path ?? null;
  if (t.id === tabs.activeId) return editor.activePath;
  return tabs.snapshots.get(t.id)?.activePath ?? null;
}

// The parts of each request tab's baseline, when it was taken from the editor.
const baselineParts = new Map<string, { baseline: string; parts: CanonicalParts }>();

function keepBaseline(t: PageTab, text: string): void {
  t.baseline = text;
  if (text === editorCanonicalText()) baselineParts.set(t.id, { baseline: text, parts: editorCanonicalParts() });
  else baselineParts.delete(t.id);
}

// Whether the active request tab's editor differs from its baseline: one
// comparison per change, shared by every view that asks, by parts when the
// baseline's are known (no long body written out per change).
const activeUnsaved = $derived.by(() => {
  const t = activeTab();
  if (!t || !isRequestTab(t)) return false;
  const known = baselineParts.get(t.id);
  if (known && known.baseline === t.baseline) return !sameParts(editorCanonicalParts(), known.parts);
  return editorCanonicalText() !== t.baseline;
});

export function hasUnsaved(t: PageTab): boolean {
  if (isRequestTab(t) && t.id === tabs.activeId) return activeUnsaved;
  return t.dirty;
}

export function unsavedCount(except?: string): number {
  return tabs.list.filter((t) => t.id !== except && hasUnsaved(t)).length;
}

// The title shown on a tab: the active request tab shows the editor's live name.
export function tabTitle(t: PageTab): string {
  return isRequestTab(t) && t.id === tabs.activeId ? editor.requestName : t.title;
}

// ---- Editor swapping ----

export function stash(): void {
  const t = activeTab();
  if (!t || !isRequestTab(t)) return;
  t.dirty = activeUnsaved;
  tabs.snapshots.set(t.id, snapshot());
  t.title = editor.requestName;
}

export function markClean(): void {
  const t = activeTab();
  if (!t || !isRequestTab(t)) return;
  keepBaseline(t, editorCanonicalText());
  t.dirty = false;
  t.title = editor.requestName;
}

function appendActive(tab: PageTab, state?: TabSnapshot): void {
  tabs.list.push(tab);
  tabs.activeId = tab.id;
  if (state) loadSnapshot(state);
}

export function newTab(protocol: Protocol = 'http', doStash = true): string {
  if (doStash) stash();
  const id = uuid();
  appendActive({ id, title: 'Untitled', baseline: '', dirty: false }, blankSnapshot(protocol));
  markClean();
  return id;
}

export function activate(id: string): void {
  if (id === tabs.activeId) return;
  const t = tabById(id);
  if (!t) return;
  stash();
  tabs.activeId = id;
  if (isRequestTab(t)) {
    const s = tabs.snapshots.get(id);
    if (s) {
      loadSnapshot(s);
      tabs.snapshots.delete(id);
    }
  }
}

// ---- Opening ----

function findRequestTab(path: string): PageTab | undefined {
  return tabs.list.find((t) => isRequestTab(t) && tabPath(t) === path);
}

export function openStored(path: string, stored: StoredRequest): string {
  stash();
  const id = uuid();
  appendActive({ id, title: stored.name, baseline: '', dirty: false }, snapshotOfStored(path, stored));
  markClean();
  return id;
}

// Opens a saved request: the tab showing it, else a new tab. `silent` leaves
// failures unreported (reopening stored tabs, right after creating a request).
// Requests asked for in quick succession are read at the same time but open in
// the order they were asked for, so the last one asked for ends up active.
let lastOpening: Promise<void> = Promise.resolve();

export async function openRequest(target: string | TreeNode, silent = false): Promise<boolean> {
  const path = typeof target === 'string' ? target : target.path;
  const open = findRequestTab(path);
  if (open) {
    activate(open.id);
    return true;
  }
  const turn = lastOpening;
  let done!: () => void;
  lastOpening = new Promise<void>((resolve) => (done = resolve));
  try {
    const stored = (await loadRequest(path)) as StoredRequest;
    await turn;
    const again = findRequestTab(path);
    if (again) activate(again.id);
    else openStored(path, stored);
    return true;
  } catch (e) {
    if (!silent) flashFailure('Load', e);
    return false;
  } finally {
    turn.then(done);
  }
}

function openKeyed(tab: PageTab): void {
  const open = tabById(tab.id);
  if (open) {
    activate(open.id);
    return;
  }
  stash();
  tabs.list.push(tab);
  tabs.activeId = tab.id;
}

export function openEnvironment(envId: string): void {
  const ws = session.workspace;
  if (envId === 'globals') {
    openKeyed({ id: 'env_globals', title: 'Globals', baseline: '', dirty: false, type: 'env', path: 'globals' });
    return;
  }
  if (!ws) return;
  const i = ws.environments.findIndex((e) => e.id === envId);
  if (i < 0) return;
  const path = ws.environmentPaths[i];
  openKeyed({ id: 'env_' + path, title: ws.environments[i].name, baseline: '', dirty: false, type: 'env', path });
}

export function folderTitle(ws: LoadedWorkspace | null, path: string): string {
  if (ws && sameRoot(ws.root, path)) return 'Workspace';
  const f = ws ? findFolder(ws.nodes, path) : undefined;
  return f ? f.name : 'Folder';
}

export function openFolder(path: string): void {
  openKeyed({ id: 'folder_' + path, title: folderTitle(session.workspace, path), baseline: '', dirty: false, type: 'folder', path });
}

export function openDetached(spec: HttpRequestSpec, title: string, response: HttpResponseData | null, key: string): string {
  stash();
  const id = uuid();
  appendActive({ id, title, baseline: '', dirty: false, historyKey: key }, snapshotOfSpec(spec, title, response));
  markClean();
  return id;
}

export function openHistoryEntry(entry: HistoryEntry): void {
  const key = `${entry.ts}:${entry.url}`;
  const open = tabs.list.find((t) => t.historyKey === key);
  if (open) return activate(open.id);
  openDetached(entry.spec, entry.name || 'History', entry.response ?? null, key);
}

export async function openExample(path: string, id: string): Promise<void> {
  const key = `ex:${path}:${id}`;
  const open = tabs.list.find((t) => t.historyKey === key);
  if (open) return activate(open.id);
  try {
    const file = (await loadExamples(path)) as { examples?: Example[] } | Example[];
    const list = Array.isArray(file) ? file : (file?.examples ?? []);
    const ex = list.find((e) => e.id === id);
    if (!ex) {
      flash('Example not found');
      return;
    }
    const again = tabs.list.find((t) => t.historyKey === key);
    if (again) return activate(again.id);
    openDetached(ex.spec, ex.name, ex.response ?? null, key);
  } catch (e) {
    flash(errorText(e), 'error');
  }
}

// ---- Closing ----

function cancelInflight(id: string): void {
  const requestId = tabs.inflight[id];
  if (requestId === undefined) return;
  delete tabs.inflight[id];
  cancelRequest(requestId).catch(() => {});
}

export function closeWithoutAsking(id: string): void {
  const i = tabs.list.findIndex((t) => t.id === id);
  if (i < 0) return;
  const closed = tabs.list[i];
  cancelInflight(id);
  const path = tabPath(closed);
  tabs.snapshots.delete(id);
  baselineParts.delete(id);
  tabs.handles.delete(id);
  tabs.list.splice(i, 1);
  if (id !== tabs.activeId) {
    if (isRequestTab(closed) && !isRequestTab(activeTab()) && editor.activePath === path) editor.activePath = null;
    return;
  }
  if (tabs.list.length === 0) {
    tabs.activeId = '';
    editor.activePath = null;
    return;
  }
  const next = tabs.list[Math.max(0, i - 1)];
  tabs.activeId = next.id;
  if (isRequestTab(next)) {
    const s = tabs.snapshots.get(next.id);
    if (s) {
      loadSnapshot(s);
      tabs.snapshots.delete(next.id);
    }
  } else editor.activePath = null;
}

export function closeTab(id: string): void {
  const t = tabById(id);
  if (!t) return;
  if (!hasUnsaved(t)) return closeWithoutAsking(id);
  askDiscard(`“${tabTitle(t)}” has unsaved changes.`, () => closeWithoutAsking(id));
}

export function closeOthers(id: string): void {
  const n = unsavedCount(id);
  const run = () => {
    activate(id);
    for (const t of [...tabs.list]) if (t.id !== id) closeWithoutAsking(t.id);
  };
  if (n === 0) run();
  else askDiscard(unsavedTabsMessage(n), run);
}

export function closeAllWithoutAsking(): void {
  for (const id of Object.keys(tabs.inflight)) cancelInflight(id);
  tabs.list = [];
  tabs.snapshots.clear();
  baselineParts.clear();
  tabs.handles.clear();
  tabs.activeId = '';
  editor.activePath = null;
}

export function closeAll(): void {
  const n = unsavedCount();
  if (n === 0) closeAllWithoutAsking();
  else askDiscard(unsavedTabsMessage(n), closeAllWithoutAsking);
}

// After a delete: the tab of the deleted file, and those of anything below a
// deleted folder, close without a question.
export function closeByPath(path: string): void {
  const gone = (p: string | null) => p !== null && (p === path || isBelow(p, trimSeparators(path)));
  for (const t of [...tabs.list]) if (gone(tabPath(t))) closeWithoutAsking(t.id);
}

// ---- Keys, paths and names ----

export function tabIdFor(type: TabType, path: string): string {
  return (type === 'env' ? 'env_' : 'folder_') + path;
}

export function reKey(type: TabType, oldPath: string, newPath: string, title: string): void {
  for (const t of tabs.list) {
    if (t.type !== type || t.path !== oldPath) continue;
    const wasActive = t.id === tabs.activeId;
    const handle = tabs.handles.get(t.id);
    tabs.handles.delete(t.id);
    t.id = tabIdFor(type, newPath);
    t.path = newPath;
    t.title = title;
    if (handle) tabs.handles.set(t.id, handle);
    if (wasActive) tabs.activeId = t.id;
  }
}

// A request renamed outside the editor: its inactive tabs take the new path and
// name without becoming dirty.
export function renameInactiveRequest(oldPath: string, newPath: string, newName: string): void {
  for (const t of tabs.list) {
    if (!isRequestTab(t) || t.id === tabs.activeId) continue;
    const s = tabs.snapshots.get(t.id);
    if (!s || s.activePath !== oldPath) continue;
    s.activePath = newPath;
    s.requestName = newName;
    t.title = newName;
    if (t.baseline !== '') {
      const old = JSON.parse(t.baseline) as Record<string, unknown>;
      old.name = newName;
      t.baseline = JSON.stringify(old);
    }
  }
}

// A path after its file or a folder above it moved from `oldPath` to `newPath`.
export function movedPath(path: string, oldPath: string, newPath: string): string {
  if (path === oldPath) return newPath;
  const norm = (p: string) => p.replace(/\\/g, '/');
  const prefix = norm(oldPath).replace(/\/+$/, '') + '/';
  if (norm(path).startsWith(prefix)) return newPath.replace(/[\\/]+$/, '') + '/' + norm(path).slice(prefix.length);
  return path;
}

// A request or folder moved or renamed: every tab showing it, or anything below
// it, shows the new place (so that a later save writes there).
export function followPathChange(oldPath: string, newPath: string): void {
  if (editor.activePath) editor.activePath = movedPath(editor.activePath, oldPath, newPath);
  for (const s of tabs.snapshots.values()) if (s.activePath) s.activePath = movedPath(s.activePath, oldPath, newPath);
  for (const t of tabs.list) {
    if (t.type !== 'folder' || !t.path) continue;
    const moved = movedPath(t.path, oldPath, newPath);
    if (moved !== t.path) reKey('folder', t.path, moved, t.title);
  }
}

// A save of tab `tabId` wrote the request whose canonical text was `text` at `path`.
export function markSaved(tabId: string, text: string, name: string, path: string): void {
  const t = tabById(tabId);
  if (!t || !isRequestTab(t)) return;
  if (t.id === tabs.activeId) keepBaseline(t, text);
  else {
    t.baseline = text;
    baselineParts.delete(tabId);
  }
  t.title = name;
  if (t.id === tabs.activeId) {
    if (editor.activePath !== path) editor.activePath = path;
    t.dirty = false;
  } else {
    const s = tabs.snapshots.get(tabId);
    if (s) {
      s.activePath = path;
      t.dirty = canonicalText(s) !== text;
    }
  }
}

// ---- Reorder ----

export function moveTab(dragId: string, targetId: string): void {
  const from = tabs.list.findIndex((t) => t.id === dragId);
  const to = tabs.list.findIndex((t) => t.id === targetId);
  if (from < 0 || to < 0 || from === to) return;
  const [t] = tabs.list.splice(from, 1);
  tabs.list.splice(to, 0, t);
}

// ---- Memory of open tabs ----

export const openTabsKey = (root: string) => `orvanel:openTabs:${root}`;

export function storedTabsValue(): StoredTabs {
  const entry = (t: PageTab): StoredTab | null => {
    const path = tabPath(t);
    if (!path) return null;
    return { type: t.type ?? 'request', path };
  };
  const list: StoredTab[] = [];
  for (const t of tabs.list) {
    const e = entry(t);
    if (e) list.push(e);
  }
  const a = activeTab();
  return { tabs: list, active: a ? entry(a) : null };
}

export function persistTabs(root: string): void {
  try {
    localStorage.setItem(openTabsKey(root), JSON.stringify(storedTabsValue()));
  } catch {
    /* storage failures are ignored */
  }
}

// The valid entries of a stored tab list; anything malformed is left out.
export function parseStoredTabs(text: string | null): StoredTabs | null {
  if (text == null) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const ok = (e: unknown): e is StoredTab =>
    !!e &&
    typeof e === 'object' &&
    typeof (e as StoredTab).path === 'string' &&
    (e as StoredTab).path !== '' &&
    ['request', 'env', 'folder'].includes((e as StoredTab).type);
  const raw = (v as { tabs?: unknown }).tabs;
  const active = (v as { active?: unknown }).active;
  return { tabs: Array.isArray(raw) ? raw.filter(ok) : [], active: ok(active) ? active : null };
}

// Reopens the stored tabs of a workspace when no tab is open.
export async function restoreTabs(ws: LoadedWorkspace): Promise<void> {
  if (tabs.list.length > 0) return;
  let text: string | null = null;
  try {
    text = localStorage.getItem(openTabsKey(ws.root));
  } catch {
    return;
  }
  const stored = parseStoredTabs(text);
  if (!stored) return;
  tabs.smooth = false;
  tabs.reopening = true;
  let activeId: string | null = null;
  try {
    for (const e of stored.tabs) {
      if (session.workspace?.root !== ws.root) return;
      let id: string | null = null;
      if (e.type === 'env') {
        const i = ws.environmentPaths.indexOf(e.path);
        if (e.path === 'globals') openEnvironment('globals');
        else if (i >= 0) openEnvironment(ws.environments[i].id);
        else continue;
        id = tabs.activeId;
      } else if (e.type === 'folder') {
        if (!sameRoot(e.path, ws.root) && !findFolder(ws.nodes, e.path)) continue;
        openFolder(e.path);
        id = tabs.activeId;
      } else {
        if (!(await openRequest(e.path, true))) continue;
        id = tabs.activeId;
      }
      const a = stored.active;
      if (a && a.type === e.type && a.path === e.path) activeId = id;
    }
    if (activeId) activate(activeId);
  } finally {
    tabs.reopening = false;
    requestAnimationFrameOrTimeout(() => (tabs.smooth = true));
  }
}

function requestAnimationFrameOrTimeout(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => run());
  else setTimeout(run, 0);
}

// Tabs of the send flow: a send of a tab is in flight under a request id.
export function setInflight(tabId: string, requestId: string | null): void {
  if (requestId === null) delete tabs.inflight[tabId];
  else tabs.inflight[tabId] = requestId;
}

// Keeps the stored list of open tabs of the open workspace current. Call once
// while initialising a component that lives as long as the page.
export function trackOpenTabs(): void {
  $effect(() => {
    const ws = session.workspace;
    if (!ws || tabs.reopening) return;
    persistTabs(ws.root);
  });
}

// ---- Environment and folder tabs ----

// Their editors report whether they hold unsaved edits.
export function setTabDirty(tabId: string, dirty: boolean): void {
  const t = tabById(tabId);
  if (t && t.type && t.dirty !== dirty) t.dirty = dirty;
}

// Their editors' handles (the save shortcut); returns the unregistration.
export function registerTabEditor(tabId: string, handle: TabEditorHandle): () => void {
  tabs.handles.set(tabId, handle);
  return () => {
    if (tabs.handles.get(tabId) === handle) tabs.handles.delete(tabId);
  };
}

// The environment an environment tab edits: the one at its path, or for
// "globals" a record made on the spot holding the workspace globals.
export function environmentForTab(path: string): Environment | null {
  const ws = session.workspace;
  if (!ws) return null;
  if (path === 'globals') return { id: 'globals', name: 'Globals', color: '', variables: ws.globals };
  const i = ws.environmentPaths.indexOf(path);
  return i >= 0 ? ws.environments[i] : null;
}


