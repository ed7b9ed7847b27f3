// The folder settings editor's working copy, its dirty rule, its tab markers,
// and what a folder inherits from the levels above it.
import { clone, newFolderSettings, newKeyValue, sameRoot } from '$lib/defaults';
import { findFolder } from '$lib/workspaceTree';
import {
  inheritanceChain,
  inheritedAuth,
  inheritedHeaders,
  inheritedScripts,
  inheritedSettings,
  type ChainEntry
} from '$lib/editor/inherit';
import { markerFor, sourceList, type InheritedSettings, type Marker } from '$lib/settings/inherit';
import type { AppPrefs, AuthConfig, FolderSettings, KeyValue, LoadedWorkspace, TreeNode } from '$lib/types';

export type { FolderSettings, InheritedSettings, Marker };

export interface InheritedSources {
  auth: string | null;
  headers: string | null;
  preScript: string | null;
  postScript: string | null;
}

// A deep copy to edit: one blank header when there are none, absent settings as null.
export function workingCopy(settings: FolderSettings | null | undefined): FolderSettings {
  const s = clone(settings ?? newFolderSettings());
  return {
    variables: s.variables ?? [],
    auth: s.auth ?? { type: 'inherit' },
    headers: s.headers && s.headers.length > 0 ? s.headers : [newKeyValue()],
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

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

function sameAuth(a: AuthConfig, b: AuthConfig): boolean {
  const x = (a ?? {}) as Record<string, unknown>;
  const y = (b ?? {}) as Record<string, unknown>;
  return [...new Set([...Object.keys(x), ...Object.keys(y)])].every((k) => same(x[k], y[k]));
}

function sameHeaders(a: KeyValue[], b: KeyValue[]): boolean {
  return a.length === b.length && a.every((h, i) => h.key === b[i].key && h.value === b[i].value && h.enabled === b[i].enabled);
}

export function isDirty(working: FolderSettings, loaded: FolderSettings | null | undefined): boolean {
  const base = loaded ?? newFolderSettings();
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
    Auth: markerFor(working.auth.type !== 'inherit', sources?.auth, 'Auth'),
    Headers: markerFor(working.headers.some((h) => h.key !== ''), sources?.headers, 'Headers'),
    'Pre-script': markerFor(working.preScript.trim() !== '', sources?.preScript, 'Pre-script'),
    'Post-script': markerFor(working.postScript.trim() !== '', sources?.postScript, 'Post-script'),
    Settings: markerFor(
      working.timeoutMs != null || working.followRedirects != null || working.maxRedirects != null,
      settingsSource,
      'Timeout / redirects'
    )
  };
}

// The levels that give an inherited auth, headers and scripts.
export function inheritedSources(chain: ChainEntry[]): InheritedSources {
  return {
    auth: inheritedAuth(chain).source,
    headers: sourceList(inheritedHeaders(chain, []).map((h) => h.source)),
    preScript: sourceList(inheritedScripts(chain, 'preScript').map((s) => s.source)),
    postScript: sourceList(inheritedScripts(chain, 'postScript').map((s) => s.source))
  };
}

export interface FolderView {
  name: string;
  settings: FolderSettings;
  inherited: InheritedSettings;
  sources: InheritedSources | null;
}

// The settings a folder tab edits: the workspace's own for the root, else the
// folder's; each field that is not there takes its default.
export function folderSettingsOf(ws: LoadedWorkspace, path: string): FolderSettings {
  const s: Partial<FolderSettings> | undefined = sameRoot(ws.root, path) ? (ws.rootSettings ?? undefined) : findFolder(ws.nodes, path);
  return {
    variables: s?.variables ?? [],
    auth: s?.auth ?? { type: 'inherit' },
    headers: s?.headers ?? [],
    preScript: s?.preScript ?? '',
    postScript: s?.postScript ?? '',
    timeoutMs: s?.timeoutMs ?? null,
    followRedirects: s?.followRedirects ?? null,
    maxRedirects: s?.maxRedirects ?? null
  };
}

// Everything the folder tab hands its editor: the workspace root inherits only
// from the preferences and defaults; a folder also from the root and its outer folders.
export function folderView(ws: LoadedWorkspace, path: string, prefs: AppPrefs | null): FolderView {
  const settings = folderSettingsOf(ws, path);
  if (sameRoot(ws.root, path)) return { name: 'Workspace', settings, inherited: inheritedSettings(prefs, []), sources: null };
  const chain = inheritanceChain(ws, path);
  return {
    name: findFolder(ws.nodes, path)?.name ?? 'Folder',
    settings,
    inherited: inheritedSettings(prefs, chain),
    sources: inheritedSources(chain)
  };
}
