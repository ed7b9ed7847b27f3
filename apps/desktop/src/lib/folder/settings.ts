// The folder settings editor's working copy, its dirty rule, its tab markers,
// and what a folder inherits from the levels above it.
export interface KeyValue {
  key: string;
  value: string;
  enabled: boolean;
  [extra: string]: unknown;
}

export type Auth = { type: string; [field: string]: unknown };

export interface FolderSettings {
  variables: unknown[];
  auth: Auth;
  headers: KeyValue[];
  preScript: string;
  postScript: string;
  timeoutMs?: number | null;
  followRedirects?: boolean | null;
  maxRedirects?: number | null;
}

export interface Inherited<T> {
  value: T;
  source: string;
}

export interface InheritedSettings {
  timeoutMs: Inherited<number>;
  followRedirects: Inherited<boolean>;
  maxRedirects: Inherited<number>;
}

export interface InheritedSources {
  auth: string | null;
  headers: string | null;
  preScript: string | null;
  postScript: string | null;
}

export const DEFAULTS = { timeoutMs: 30000, followRedirects: true, maxRedirects: 10 };

export function blankHeader(): KeyValue {
  return { key: '', value: '', enabled: true };
}

export function emptySettings(): FolderSettings {
  return { variables: [], auth: { type: 'inherit' }, headers: [], preScript: '', postScript: '' };
}

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v ?? null));

export function workingCopy(settings: FolderSettings | null | undefined): FolderSettings {
  const s = clone(settings ?? emptySettings());
  return {
    variables: s.variables ?? [],
    auth: s.auth ?? { type: 'inherit' },
    headers: s.headers && s.headers.length > 0 ? s.headers : [blankHeader()],
    preScript: s.preScript ?? '',
    postScript: s.postScript ?? '',
    timeoutMs: s.timeoutMs ?? null,
    followRedirects: s.followRedirects ?? null,
    maxRedirects: s.maxRedirects ?? null
  };
}

export function filledHeaders(headers: KeyValue[]): KeyValue[] {
  return headers.filter((h) => h.key !== '' || h.value !== '');
}

// The settings to save: the working copy without blank header rows.
export function settingsToSave(working: FolderSettings): FolderSettings {
  const out = clone(working);
  out.headers = filledHeaders(out.headers);
  return out;
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

function sameAuth(a: Auth, b: Auth): boolean {
  const keys = new Set([...Object.keys(a ?? {}), ...Object.keys(b ?? {})]);
  for (const k of keys) if (!sameJson((a ?? {})[k], (b ?? {})[k])) return false;
  return true;
}

function sameHeaders(a: KeyValue[], b: KeyValue[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((h, i) => h.key === b[i].key && h.value === b[i].value && h.enabled === b[i].enabled);
}

export function isDirty(working: FolderSettings, loaded: FolderSettings | null | undefined): boolean {
  const base = loaded ?? emptySettings();
  return (
    !sameHeaders(filledHeaders(working.headers), base.headers ?? []) ||
    !sameAuth(working.auth, base.auth ?? { type: 'inherit' }) ||
    working.preScript !== (base.preScript ?? '') ||
    working.postScript !== (base.postScript ?? '') ||
    (working.timeoutMs ?? null) !== (base.timeoutMs ?? null) ||
    (working.followRedirects ?? null) !== (base.followRedirects ?? null) ||
    (working.maxRedirects ?? null) !== (base.maxRedirects ?? null)
  );
}

export type Marker = { kind: 'own' } | { kind: 'inherited'; title: string } | { kind: 'none' };

export function marker(own: boolean, source: string | null, label: string): Marker {
  if (own) return { kind: 'own' };
  if (source) return { kind: 'inherited', title: `${label} inherited from ${source}` };
  return { kind: 'none' };
}

export type FolderTabName = 'Auth' | 'Headers' | 'Pre-script' | 'Post-script' | 'Settings';
export const FOLDER_TABS: FolderTabName[] = ['Auth', 'Headers', 'Pre-script', 'Post-script', 'Settings'];

export function tabMarkers(
  working: FolderSettings,
  inherited: InheritedSettings,
  sources: InheritedSources | null
): Record<FolderTabName, Marker> {
  const settingsSource =
    inherited.timeoutMs.source !== 'Default'
      ? inherited.timeoutMs.source
      : inherited.followRedirects.source !== 'Default'
        ? inherited.followRedirects.source
        : null;
  return {
    Auth: marker(working.auth.type !== 'inherit', sources?.auth ?? null, 'Auth'),
    Headers: marker(working.headers.some((h) => h.key !== ''), sources?.headers ?? null, 'Headers'),
    'Pre-script': marker(working.preScript.trim() !== '', sources?.preScript ?? null, 'Pre-script'),
    'Post-script': marker(working.postScript.trim() !== '', sources?.postScript ?? null, 'Post-script'),
    Settings: marker(
      working.timeoutMs != null || working.followRedirects != null || working.maxRedirects != null,
      settingsSource,
      'Timeout / redirects'
    )
  };
}

// A level above a folder: its display name and settings, outermost first.
export interface Level {
  name: string;
  settings: FolderSettings;
}

export interface Prefs {
  timeoutMs?: number | null;
  followRedirects?: boolean | null;
  maxRedirects?: number | null;
}

// The distinct non-empty names, in first-seen order, joined by ", ".
export function sourceList(names: string[]): string | null {
  const seen = [...new Set(names.filter((n) => n !== ''))];
  return seen.length === 0 ? null : seen.join(', ');
}

// What applies when this folder sets nothing: the innermost outer level that
// sets a value, else the preferences ("Settings"), else the built-in default.
export function inheritedSettings(levels: Level[], prefs: Prefs): InheritedSettings {
  const pick = <K extends keyof typeof DEFAULTS>(key: K): Inherited<(typeof DEFAULTS)[K]> => {
    for (let i = levels.length - 1; i >= 0; i--) {
      const v = levels[i].settings[key];
      if (v !== null && v !== undefined) return { value: v as (typeof DEFAULTS)[K], source: levels[i].name };
    }
    const p = prefs[key];
    if (p !== null && p !== undefined) return { value: p as (typeof DEFAULTS)[K], source: 'Settings' };
    return { value: DEFAULTS[key], source: 'Default' };
  };
  return { timeoutMs: pick('timeoutMs'), followRedirects: pick('followRedirects'), maxRedirects: pick('maxRedirects') };
}

export function inheritedSources(levels: Level[]): InheritedSources {
  let auth: string | null = null;
  for (let i = levels.length - 1; i >= 0 && auth === null; i--)
    if ((levels[i].settings.auth?.type ?? 'inherit') !== 'inherit') auth = levels[i].name;
  return {
    auth,
    headers: sourceList(
      levels.flatMap((l) => ((l.settings.headers ?? []).some((h) => h.enabled && h.key !== '') ? [l.name] : []))
    ),
    preScript: sourceList(levels.flatMap((l) => ((l.settings.preScript ?? '').trim() !== '' ? [l.name] : []))),
    postScript: sourceList(levels.flatMap((l) => ((l.settings.postScript ?? '').trim() !== '' ? [l.name] : [])))
  };
}

interface TreeNodeLike {
  type?: string;
  name?: string;
  path?: string;
  nodes?: TreeNodeLike[];
  [field: string]: unknown;
}

const trimSep = (p: string) => p.replace(/[\\/]+$/, '');

// The folder nodes from the workspace's top level down to the folder at `path`
// (included), or null when the tree has no such folder.
export function folderChain(nodes: TreeNodeLike[] | undefined, path: string): TreeNodeLike[] | null {
  const target = trimSep(path);
  const walk = (list: TreeNodeLike[] | undefined, trail: TreeNodeLike[]): TreeNodeLike[] | null => {
    for (const n of list ?? []) {
      if (n.type !== 'folder') continue;
      const here = [...trail, n];
      if (trimSep(n.path ?? '') === target) return here;
      const found = walk(n.nodes, here);
      if (found) return found;
    }
    return null;
  };
  return walk(nodes, []);
}

export function nodeSettings(node: TreeNodeLike): FolderSettings {
  return {
    variables: (node.variables as unknown[]) ?? [],
    auth: (node.auth as Auth) ?? { type: 'inherit' },
    headers: (node.headers as KeyValue[]) ?? [],
    preScript: (node.preScript as string) ?? '',
    postScript: (node.postScript as string) ?? '',
    timeoutMs: (node.timeoutMs as number | null) ?? null,
    followRedirects: (node.followRedirects as boolean | null) ?? null,
    maxRedirects: (node.maxRedirects as number | null) ?? null
  };
}

export interface FolderView {
  isRoot: boolean;
  name: string;
  settings: FolderSettings;
  inherited: InheritedSettings;
  sources: InheritedSources | null;
  found: boolean;
}

// Everything the folder tab hands its editor, from the workspace and the preferences.
export function folderView(
  ws: { root: string; nodes?: TreeNodeLike[]; rootSettings?: FolderSettings | null },
  path: string,
  prefs: Prefs
): FolderView {
  if (trimSep(path) === trimSep(ws.root)) {
    return {
      isRoot: true,
      name: 'Workspace',
      settings: ws.rootSettings ?? emptySettings(),
      inherited: inheritedSettings([], prefs),
      sources: null,
      found: true
    };
  }
  const chain = folderChain(ws.nodes, path);
  const outer: Level[] = [{ name: 'Workspace', settings: ws.rootSettings ?? emptySettings() }];
  if (chain) for (const n of chain.slice(0, -1)) outer.push({ name: n.name ?? '', settings: nodeSettings(n) });
  const own = chain ? chain[chain.length - 1] : null;
  return {
    isRoot: false,
    name: own?.name ?? 'Folder',
    settings: own ? nodeSettings(own) : emptySettings(),
    inherited: inheritedSettings(outer, prefs),
    sources: inheritedSources(outer),
    found: own !== null
  };
}
