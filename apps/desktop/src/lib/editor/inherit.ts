// What a request inherits from the workspace and the folders above it: the
// chain of levels, the effective settings, authentication, headers and
// scripts, the variable display of the editors and the scripts in scope.
import {
  DEFAULT_FOLLOW_REDIRECTS,
  DEFAULT_MAX_REDIRECTS,
  DEFAULT_TIMEOUT_MS,
  newFolderSettings
} from '$lib/defaults';
import { foldersAbove } from '$lib/workspaceTree';
import type { AppPrefs, AuthConfig, Environment, FolderSettings, KeyValue, LoadedWorkspace, TreeNode, Variable } from '$lib/types';
import type { VarHints } from '$lib/fields/codeEditor';

export interface ChainEntry {
  source: string;
  settings: FolderSettings;
}

// The levels above a request path, outermost first.
export function inheritanceChain(ws: LoadedWorkspace | null, path: string | null): ChainEntry[] {
  if (!ws || !path) return [];
  const chain: ChainEntry[] = [];
  if (ws.rootSettings) chain.push({ source: 'Workspace', settings: { ...newFolderSettings(), ...ws.rootSettings } });
  for (const f of foldersAbove(ws.nodes, path)) {
    const { type: _t, name, path: _p, nodes: _c, ...settings } = f;
    chain.push({ source: name, settings: { ...newFolderSettings(), ...settings } });
  }
  return chain;
}

export interface Sourced<T> {
  value: T;
  source: string;
}

export interface EffectiveSettings {
  timeoutMs: Sourced<number>;
  followRedirects: Sourced<boolean>;
  maxRedirects: Sourced<number>;
}

type SettingKey = 'timeoutMs' | 'followRedirects' | 'maxRedirects';

function inheritedSetting<T>(key: SettingKey, fallback: T, prefs: AppPrefs | null, chain: ChainEntry[]): Sourced<T> {
  const fromPrefs = prefs?.[key];
  let out: Sourced<T> = fromPrefs != null ? { value: fromPrefs as T, source: 'Settings' } : { value: fallback, source: 'Default' };
  for (const e of chain) {
    const v = e.settings[key];
    if (v != null) out = { value: v as T, source: e.source };
  }
  return out;
}

// What applies when the request itself sets nothing, with its source.
export function inheritedSettings(prefs: AppPrefs | null, chain: ChainEntry[]): EffectiveSettings {
  return {
    timeoutMs: inheritedSetting('timeoutMs', DEFAULT_TIMEOUT_MS, prefs, chain),
    followRedirects: inheritedSetting('followRedirects', DEFAULT_FOLLOW_REDIRECTS, prefs, chain),
    maxRedirects: inheritedSetting('maxRedirects', DEFAULT_MAX_REDIRECTS, prefs, chain)
  };
}

export interface OwnSettings {
  timeoutMs?: number | null;
  followRedirects?: boolean | null;
  maxRedirects?: number | null;
}

// The values that apply, the request's own winning.
export function effectiveSettings(own: OwnSettings, prefs: AppPrefs | null, chain: ChainEntry[]): EffectiveSettings {
  const inherited = inheritedSettings(prefs, chain);
  const pick = <T>(v: T | null | undefined, i: Sourced<T>): Sourced<T> => (v != null ? { value: v, source: 'Request' } : i);
  return {
    timeoutMs: pick(own.timeoutMs, inherited.timeoutMs),
    followRedirects: pick(own.followRedirects, inherited.followRedirects),
    maxRedirects: pick(own.maxRedirects, inherited.maxRedirects)
  };
}

// The authentication an "inherit" resolves to: the innermost level that sets one.
export function inheritedAuth(chain: ChainEntry[]): { auth: AuthConfig; source: string | null } {
  for (let i = chain.length - 1; i >= 0; i--) {
    const a = chain[i].settings.auth;
    if (a && a.type !== 'inherit') return { auth: a, source: chain[i].source };
  }
  return { auth: { type: 'none' }, source: null };
}

export function effectiveAuth(own: AuthConfig, chain: ChainEntry[]): { auth: AuthConfig; source: string | null } {
  if (own.type !== 'inherit') return { auth: own, source: null };
  return inheritedAuth(chain);
}

export interface InheritedHeader extends KeyValue {
  source: string;
}

// The enabled headers of the levels above that the request does not set itself.
export function inheritedHeaders(chain: ChainEntry[], own: KeyValue[]): InheritedHeader[] {
  const ownKeys = new Set(own.filter((r) => r.key !== '').map((r) => r.key.toLowerCase()));
  const out: InheritedHeader[] = [];
  for (const e of chain)
    for (const h of e.settings.headers ?? []) {
      if (!h.enabled || h.key === '' || ownKeys.has(h.key.toLowerCase())) continue;
      const row = { key: h.key, value: h.value, enabled: true, source: e.source };
      const at = out.findIndex((o) => o.key.toLowerCase() === h.key.toLowerCase());
      if (at >= 0) out[at] = row;
      else out.push(row);
    }
  return out;
}

export function effectiveHeaders(chain: ChainEntry[], own: KeyValue[]): KeyValue[] {
  return [...inheritedHeaders(chain, own).map(({ key, value, enabled }) => ({ key, value, enabled })), ...own];
}

export type ScriptKind = 'preScript' | 'postScript';

export function inheritedScripts(chain: ChainEntry[], kind: ScriptKind): { source: string; script: string }[] {
  return chain
    .map((e) => ({ source: e.source, script: e.settings[kind] ?? '' }))
    .filter((s) => s.script.trim() !== '');
}

export function effectiveScript(chain: ChainEntry[], kind: ScriptKind, own: string): string {
  return [...inheritedScripts(chain, kind).map((s) => s.script), own].filter((s) => s.trim() !== '').join('\n');
}

// The variable lists of a request's scopes, lowest precedence first.
export function variableScopes(
  ws: LoadedWorkspace | null,
  chain: ChainEntry[],
  env: Environment | null,
  local: Variable[]
): Variable[][] {
  if (!ws) return [];
  return [ws.globals ?? [], ...chain.map((e) => e.settings.variables ?? []), env?.variables ?? [], local];
}

// Known names and shown values for the variable-aware inputs and editors.
export function variableDisplay(ws: LoadedWorkspace | null, scopes: Variable[][]): VarHints {
  const known = new Set<string>();
  const values: Record<string, string> = {};
  if (!ws) return { known, values };
  known.add('workspaceDir');
  values.workspaceDir = ws.root;
  for (const scope of scopes)
    for (const v of scope) {
      if (!v.enabled || v.key === '') continue;
      known.add(v.key);
      values[v.key] = v.secret ? '•••••• (secret)' : v.script ? `ƒx ${v.value}` : v.value;
    }
  return { known, values };
}

// The expressions of the enabled, script-valued variables in scope.
export function valueScripts(scopes: Variable[][]): string[] {
  return scopes.flatMap((s) => s.filter((v) => v.enabled && v.script && v.value.trim() !== '').map((v) => v.value));
}
