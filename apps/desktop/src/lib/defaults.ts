// The vocabulary every editor shares: blank records, the preference defaults,
// the method list, {{variable}} templates with the dynamic variables' hints,
// URL and query helpers, content types by file name, and the below-a-folder
// test. Everything here is pure.
import type {
  FolderSettings,
  GrpcConfig,
  HostCert,
  KeyValue,
  McpConfig,
  MultipartField,
  AuthConfig,
  RequestBody,
  TlsConfig
} from './types';

export const DEFAULT_TIMEOUT_MS = 30000;
export const DEFAULT_FOLLOW_REDIRECTS = true;
export const DEFAULT_MAX_REDIRECTS = 10;
export const HTTP_METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'] as const;

// The request the editor keeps: an HttpRequestSpec without the secret names,
// its overrides none (null) when unset.
export interface RequestSpecDraft {
  method: string;
  url: string;
  headers: KeyValue[];
  query: KeyValue[];
  body: RequestBody;
  followRedirects: boolean | null;
  maxRedirects: number | null;
  timeoutMs: number | null;
  vars: Record<string, string>;
  auth: AuthConfig;
  tls: TlsConfig;
  preScript: string;
  postScript: string;
}

export const newKeyValue = (): KeyValue => ({ key: '', value: '', enabled: true });

export const newMultipartField = (): MultipartField => ({ kind: 'text', key: '', value: '' });

export const newTlsConfig = (): TlsConfig => ({
  caCertPath: '',
  clientCertPath: '',
  clientKeyPath: '',
  clientKeyPem: '',
  clientCertPassword: '',
  insecureSkipVerify: false
});

export const newHostCert = (): HostCert => ({ id: '', host: '', enabled: true, tls: newTlsConfig() });

export const newFolderSettings = (): FolderSettings => ({
  variables: [],
  auth: { type: 'inherit' },
  headers: [],
  preScript: '',
  postScript: '',
  timeoutMs: null,
  followRedirects: null,
  maxRedirects: null
});

export const newGrpcConfig = (): GrpcConfig => ({
  target: 'localhost:50051',
  source: 'reflection',
  protoFiles: [],
  service: '',
  method: '',
  message: '{}',
  metadata: [newKeyValue()],
  tls: newTlsConfig()
});

export const newMcpConfig = (): McpConfig => ({
  transport: 'stdio',
  command: '',
  args: [],
  env: [newKeyValue()],
  tool: '',
  arguments: '{}'
});

export const newRequestSpec = (): RequestSpecDraft => ({
  method: 'GET',
  url: '',
  headers: [newKeyValue()],
  query: [newKeyValue()],
  body: { kind: 'none' },
  followRedirects: null,
  maxRedirects: null,
  timeoutMs: null,
  vars: {},
  auth: { type: 'inherit' },
  tls: newTlsConfig(),
  preScript: '',
  postScript: ''
});

// ---- Templates ----

export const DYNAMIC_VARIABLES: Readonly<Record<string, string>> = {
  $guid: 'random UUID — generated per request',
  $randomUUID: 'random UUID — generated per request',
  $timestamp: 'current Unix time, in seconds',
  $randomInt: 'random integer, 0–1000'
};

const TEMPLATE = /\{\{[ \t]*([^{}\n]+?)[ \t]*\}\}/g;

export interface TemplateMatch {
  start: number;
  end: number;
  name: string;
}

export function templates(text: string): TemplateMatch[] {
  const out: TemplateMatch[] = [];
  for (const m of text.matchAll(TEMPLATE)) out.push({ start: m.index!, end: m.index! + m[0].length, name: m[1] });
  return out;
}

export function hasTemplate(text: string): boolean {
  return templates(text).length > 0;
}

export function templateSpans(text: string): [number, number][] {
  return templates(text).map((t) => [t.start, t.end]);
}

export function isKnownVariable(name: string, definedNames: Iterable<string>): boolean {
  if (Object.hasOwn(DYNAMIC_VARIABLES, name)) return true;
  for (const n of definedNames) if (n === name) return true;
  return false;
}

export function variableHint(name: string, values: Record<string, string>): string {
  if (Object.hasOwn(DYNAMIC_VARIABLES, name)) return DYNAMIC_VARIABLES[name];
  if (Object.hasOwn(values, name)) return values[name] === '' ? '(empty)' : values[name];
  return 'not set';
}

// Each {{name}} replaced by its shown value; a name without one stays as written.
export function withShownValues(text: string, values: Record<string, string>): string {
  let out = '';
  let at = 0;
  for (const t of templates(text)) {
    out += text.slice(at, t.start) + (Object.hasOwn(values, t.name) ? values[t.name] : text.slice(t.start, t.end));
    at = t.end;
  }
  return out + text.slice(at);
}

export interface TemplateSegment {
  text: string;
  cls: '' | 'known' | 'unknown';
}

export function highlightTemplates(text: string, definedNames: Iterable<string>): TemplateSegment[] {
  const names = [...definedNames];
  const out: TemplateSegment[] = [];
  let at = 0;
  for (const t of templates(text)) {
    if (t.start > at) out.push({ text: text.slice(at, t.start), cls: '' });
    out.push({ text: text.slice(t.start, t.end), cls: isKnownVariable(t.name, names) ? 'known' : 'unknown' });
    at = t.end;
  }
  if (at < text.length) out.push({ text: text.slice(at), cls: '' });
  return out;
}

// ---- URL and query ----

function outsideTemplates(text: string, spans: [number, number][], ch: string, from = 0, to = text.length): number {
  let s = 0;
  for (let i = from; i < to; i++) {
    while (s < spans.length && spans[s][1] <= i) s++;
    if (s < spans.length && spans[s][0] <= i) {
      i = spans[s][1] - 1;
      continue;
    }
    if (text[i] === ch) return i;
  }
  return -1;
}

export interface UrlParts {
  base: string;
  query: string;
  fragment: string;
}

export function splitUrl(url: string): UrlParts {
  const spans = templateSpans(url);
  const hash = outsideTemplates(url, spans, '#');
  const fragment = hash < 0 ? '' : url.slice(hash);
  const end = hash < 0 ? url.length : hash;
  const q = outsideTemplates(url, spans, '?', 0, end);
  if (q < 0) return { base: url.slice(0, end), query: '', fragment };
  return { base: url.slice(0, q), query: url.slice(q + 1, end), fragment };
}

export function urlWithoutQuery(url: string): string {
  const { base, fragment } = splitUrl(url);
  return base + fragment;
}

function decodePart(part: string): string {
  try {
    return decodeURIComponent(part.replace(/\+/g, ' '));
  } catch {
    return part;
  }
}

export function parseQuery(query: string): KeyValue[] {
  const rows: KeyValue[] = [];
  for (const piece of query.split('&')) {
    if (piece === '') continue;
    const eq = piece.indexOf('=');
    const key = eq < 0 ? piece : piece.slice(0, eq);
    const value = eq < 0 ? '' : piece.slice(eq + 1);
    rows.push({ key: decodePart(key), value: decodePart(value), enabled: true });
  }
  return rows;
}

function encodeOutsideTemplates(text: string): string {
  let out = '';
  let at = 0;
  const enc = (s: string) => {
    try {
      return encodeURIComponent(s);
    } catch {
      // A lone surrogate: encode what can be, character by character.
      return [...s].map((c) => { try { return encodeURIComponent(c); } catch { return encodeURIComponent('\uFFFD'); } }).join('');
    }
  };
  for (const [start, end] of templateSpans(text)) {
    out += enc(text.slice(at, start)) + text.slice(start, end);
    at = end;
  }
  return out + enc(text.slice(at));
}

export function buildQuery(rows: KeyValue[]): string {
  return rows
    .filter((r) => r.enabled && r.key !== '')
    .map((r) => `${encodeOutsideTemplates(r.key)}=${encodeOutsideTemplates(r.value)}`)
    .join('&');
}

export function urlWithQuery(url: string, rows: KeyValue[]): string {
  const { base, fragment } = splitUrl(url);
  const q = buildQuery(rows);
  return base + (q === '' ? '' : '?' + q) + fragment;
}

const isBlankRow = (r: KeyValue) => r.key === '' && r.value === '';

export function withTrailingBlankRow(rows: KeyValue[]): KeyValue[] {
  if (rows.length > 0 && isBlankRow(rows[rows.length - 1])) return rows;
  return [...rows, newKeyValue()];
}

export function syncRowsFromUrl(url: string, rows: KeyValue[]): KeyValue[] {
  const pairs = parseQuery(splitUrl(url).query);
  const out: KeyValue[] = [];
  let next = 0;
  for (const row of rows) {
    if (!row.enabled) out.push(row);
    else if (isBlankRow(row)) continue;
    else if (next < pairs.length) out.push(pairs[next++]);
  }
  out.push(...pairs.slice(next));
  return withTrailingBlankRow(out);
}

export function mergeQueryRows(url: string, rows: KeyValue[]): KeyValue[] {
  const pairs = parseQuery(splitUrl(url).query);
  if (pairs.length === 0) return withTrailingBlankRow(rows);
  return withTrailingBlankRow([...pairs, ...rows.filter((r) => !isBlankRow(r))]);
}

// ---- Files and paths ----

const CONTENT_TYPES: Readonly<Record<string, string>> = {
  txt: 'text/plain', csv: 'text/csv', html: 'text/html', htm: 'text/html', css: 'text/css',
  md: 'text/markdown', js: 'text/javascript', mjs: 'text/javascript', json: 'application/json',
  xml: 'application/xml', yaml: 'application/yaml', yml: 'application/yaml', pdf: 'application/pdf',
  zip: 'application/zip', gz: 'application/gzip', tar: 'application/x-tar', wasm: 'application/wasm',
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
  svg: 'image/svg+xml', ico: 'image/x-icon', bmp: 'image/bmp', avif: 'image/avif',
  mp3: 'audio/mpeg', wav: 'audio/wav', ogg: 'audio/ogg', mp4: 'video/mp4', webm: 'video/webm',
  mov: 'video/quicktime', woff: 'font/woff', woff2: 'font/woff2', ttf: 'font/ttf', otf: 'font/otf'
};

export function contentTypeForPath(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return '';
  const ext = name.slice(dot + 1).toLowerCase();
  return Object.hasOwn(CONTENT_TYPES, ext) ? CONTENT_TYPES[ext] : '';
}

export function isBelow(path: string, folder: string): boolean {
  const p = path.replace(/\\/g, '/');
  const f = folder.replace(/\\/g, '/');
  return p.startsWith(f + '/');
}

// ---- Small shared helpers of paths and identifiers ----

// A path without trailing "/" and "\" (roots compare this way).
export function trimSeparators(path: string): string {
  return path.replace(/[\\/]+$/, '');
}

export function sameRoot(a: string | null | undefined, b: string | null | undefined): boolean {
  if (a == null || b == null) return false;
  return trimSeparators(a) === trimSeparators(b);
}

// The last segment of a path, split at either separator, after trailing ones are removed.
export function lastSegment(path: string): string {
  const t = trimSeparators(path);
  return t.slice(Math.max(t.lastIndexOf('/'), t.lastIndexOf('\\')) + 1);
}

export function uuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// A deep copy of plain JSON-like data (works on Svelte state proxies too).
export function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}
