// The records a send makes: the spec of a request sent without a
// workspace, the environment after a script's changes, and the history entry.
import { clone, urlWithoutQuery } from '$lib/defaults';
import { effectiveAuth, effectiveHeaders, effectiveSettings } from '$lib/editor/inherit';
import type { AppPrefs, Environment, HistoryEntry, HttpRequestSpec, HttpResponseData, KeyValue, StoredRequest } from '$lib/types';

// Without a workspace the page assembles the spec from the request alone.
export function standaloneSpec(stored: StoredRequest, query: KeyValue[], prefs: AppPrefs | null): HttpRequestSpec {
  const settings = effectiveSettings(stored, prefs, []);
  return {
    method: stored.method,
    url: urlWithoutQuery(stored.url),
    query: clone(query),
    headers: effectiveHeaders([], clone(stored.headers)),
    auth: effectiveAuth(clone(stored.auth), []).auth,
    followRedirects: settings.followRedirects.value,
    maxRedirects: settings.maxRedirects.value,
    timeoutMs: settings.timeoutMs.value,
    preScript: stored.preScript,
    postScript: stored.postScript,
    tls: clone(stored.tls),
    body: clone(stored.body),
    vars: {},
    secretVars: []
  };
}

// The changes a post-script made, written into the active environment.
export function withEnvChanges(env: Environment, changes: Record<string, string>): Environment {
  const copy = clone(env);
  for (const [name, value] of Object.entries(changes)) {
    const v = copy.variables.find((x) => x.key === name);
    if (v) {
      v.value = value;
      v.enabled = true;
    } else copy.variables.push({ key: name, value, enabled: true, secret: false, script: false, reference: '' });
  }
  return copy;
}

export interface Noted {
  name: string;
  method: string;
  url: string;
  path: string | null;
}

export function historyEntry(noted: Noted, spec: HttpRequestSpec, response: HttpResponseData, now = Date.now()): HistoryEntry {
  const entry: HistoryEntry = {
    ts: Math.floor(now / 1000),
    name: noted.name,
    method: noted.method,
    url: response.finalUrl ? response.finalUrl : noted.url,
    status: response.status,
    timingMs: response.timingMs,
    spec,
    response
  };
  if (noted.path) entry.sourcePath = noted.path;
  return entry;
}

