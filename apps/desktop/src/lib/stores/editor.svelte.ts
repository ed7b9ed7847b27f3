// The request editor's whole state: the fields of a TabSnapshot (swapped in and
// out as request tabs are activated), the stream panels' states, and the
// canonical text that decides whether a request tab has unsaved changes.
import {
  clone,
  mergeQueryRows,
  newGrpcConfig,
  newKeyValue,
  newMcpConfig,
  newMultipartField,
  newRequestSpec,
  urlWithQuery,
  urlWithoutQuery,
  type RequestSpecDraft
} from '$lib/defaults';
import type {
  AuthConfig,
  BodyKind,
  GrpcConfig,
  HttpRequestSpec,
  HttpResponseData,
  KeyValue,
  McpConfig,
  MultipartField,
  Protocol,
  RequestBody,
  StoredRequest,
  Variable
} from '$lib/types';

export type EditorSection = 'mcp' | 'params' | 'headers' | 'body' | 'auth' | 'cert' | 'pre' | 'post' | 'settings';

export interface TabSnapshot {
  protocol: Protocol;
  req: RequestSpecDraft;
  grpc: GrpcConfig;
  mcp: McpConfig;
  bodyKind: BodyKind;
  rawContent: string;
  rawContentType: string;
  formFields: KeyValue[];
  multipartFields: MultipartField[];
  binaryPath: string;
  binaryContentType: string;
  gqlQuery: string;
  gqlVariables: string;
  activePath: string | null;
  requestId: string;
  requestName: string;
  requestLocalVars: Variable[];
  reqTab: EditorSection;
  response: HttpResponseData | null;
  sentSpec: HttpRequestSpec | null;
  error: string | null;
}

export const PROTOCOLS: Protocol[] = ['http', 'ws', 'sse', 'grpc', 'mcp'];

export function asProtocol(p: string | null | undefined): Protocol {
  return (PROTOCOLS as string[]).includes(p ?? '') ? (p as Protocol) : 'http';
}

// The section a tab opens on.
export function defaultSection(protocol: string, method: string): EditorSection {
  if (protocol === 'ws') return 'headers';
  if (protocol === 'mcp') return 'mcp';
  if (protocol === 'http' && ['POST', 'PUT', 'PATCH'].includes(method.toUpperCase())) return 'body';
  return 'params';
}

// The sections a protocol offers, in strip order.
export function sectionsFor(protocol: string, mcpTransport = 'stdio'): EditorSection[] {
  switch (protocol) {
    case 'ws':
      return ['headers', 'cert'];
    case 'sse':
      return ['params', 'headers', 'auth', 'cert'];
    case 'mcp':
      return mcpTransport === 'http' ? ['mcp', 'headers', 'cert'] : ['mcp'];
    case 'grpc':
      return [];
    default:
      return ['params', 'headers', 'body', 'auth', 'cert', 'pre', 'post', 'settings'];
  }
}

export const SECTION_LABELS: Record<EditorSection, string> = {
  mcp: 'Transport',
  params: 'Params',
  headers: 'Headers',
  body: 'Body',
  auth: 'Auth',
  cert: 'Cert',
  pre: 'Pre-script',
  post: 'Post-script',
  settings: 'Settings'
};

export function blankSnapshot(protocol: Protocol = 'http'): TabSnapshot {
  return {
    protocol,
    req: newRequestSpec(),
    grpc: newGrpcConfig(),
    mcp: newMcpConfig(),
    bodyKind: 'none',
    rawContent: '',
    rawContentType: 'application/json',
    formFields: [newKeyValue()],
    multipartFields: [newMultipartField()],
    binaryPath: '',
    binaryContentType: '',
    gqlQuery: '',
    gqlVariables: '',
    activePath: null,
    requestId: '',
    requestName: 'Untitled',
    requestLocalVars: [],
    reqTab: defaultSection(protocol, 'GET'),
    response: null,
    sentSpec: null,
    error: null
  };
}

// The body editor's per-kind fields from a stored body.
export function bodyFields(body: RequestBody | null | undefined) {
  const b: RequestBody = body ?? { kind: 'none' };
  return {
    bodyKind: b.kind,
    rawContent: b.kind === 'raw' ? b.content : '',
    rawContentType: b.kind === 'raw' ? (b.contentType ?? '') : 'application/json',
    formFields: b.kind === 'formUrlencoded' ? [...clone(b.fields), newKeyValue()] : [newKeyValue()],
    multipartFields: b.kind === 'multipart' ? [...clone(b.fields), newMultipartField()] : [newMultipartField()],
    binaryPath: b.kind === 'file' ? b.path : '',
    binaryContentType: b.kind === 'file' ? (b.contentType ?? '') : '',
    gqlQuery: b.kind === 'graphql' ? b.query : '',
    gqlVariables: b.kind === 'graphql' ? b.variables : ''
  };
}

type BodySource = Pick<
  TabSnapshot,
  | 'bodyKind'
  | 'rawContent'
  | 'rawContentType'
  | 'formFields'
  | 'multipartFields'
  | 'binaryPath'
  | 'binaryContentType'
  | 'gqlQuery'
  | 'gqlVariables'
>;

// The body of the selected kind: what is saved, compared and sent.
export function bodyOfKind(s: BodySource, rawContent = s.rawContent): RequestBody {
  switch (s.bodyKind) {
    case 'raw':
      return { kind: 'raw', content: rawContent, contentType: s.rawContentType };
    case 'formUrlencoded':
      return { kind: 'formUrlencoded', fields: clone(s.formFields.filter((f) => f.key !== '')) };
    case 'multipart':
      return { kind: 'multipart', fields: clone(s.multipartFields.filter((f) => f.key !== '')) };
    case 'file':
      return { kind: 'file', path: s.binaryPath, contentType: s.binaryContentType };
    case 'graphql':
      return { kind: 'graphql', query: s.gqlQuery, variables: s.gqlVariables };
    default:
      return { kind: 'none' };
  }
}

export const withoutBlankRows = (rows: KeyValue[]) => rows.filter((r) => !(r.key === '' && r.value === ''));

// OAuth2 without its fetched token, so that a fetched token is no edit.
function authForSave(auth: AuthConfig): AuthConfig {
  return auth.type === 'oauth2' ? { ...clone(auth), accessToken: '' } : clone(auth);
}

function grpcForSave(s: TabSnapshot): GrpcConfig | null {
  return s.protocol === 'grpc' ? { ...clone(s.grpc), metadata: withoutBlankRows(clone(s.grpc.metadata)) } : null;
}

function mcpForSave(s: TabSnapshot): McpConfig | null {
  return s.protocol === 'mcp' ? { ...clone(s.mcp), env: withoutBlankRows(clone(s.mcp.env)) } : null;
}

// The canonical text of a request in the editor: one serialisation, one key
// order, for the baseline and the text compared with it.
export function canonicalText(s: TabSnapshot): string {
  return canonicalWith(s, s.rawContent);
}

// The canonical text in two parts, so that a change is found without writing
// out a long raw body: the text with the raw body's content left empty, and
// that content. Two requests have the same canonical text exactly when both
// parts are the same.
export interface CanonicalParts {
  rest: string;
  content: string;
}

export function canonicalParts(s: TabSnapshot): CanonicalParts {
  return s.bodyKind === 'raw' ? { rest: canonicalWith(s, ''), content: s.rawContent } : { rest: canonicalWith(s, ''), content: '' };
}

export const sameParts = (a: CanonicalParts, b: CanonicalParts) => a.rest === b.rest && a.content === b.content;

function canonicalWith(s: TabSnapshot, rawContent: string): string {
  return JSON.stringify({
    protocol: s.protocol,
    grpc: grpcForSave(s),
    mcp: mcpForSave(s),
    method: s.req.method,
    url: urlWithoutQuery(s.req.url),
    headers: withoutBlankRows(s.req.headers),
    query: withoutBlankRows(s.req.query),
    body: bodyOfKind(s, rawContent),
    auth: authForSave(s.req.auth),
    tls: s.req.tls,
    preScript: s.req.preScript,
    postScript: s.req.postScript,
    followRedirects: s.req.followRedirects,
    maxRedirects: s.req.maxRedirects,
    timeoutMs: s.req.timeoutMs,
    variables: s.requestLocalVars,
    name: s.requestName
  });
}

// The record `save_request` writes for the request in the editor.
export function storedRequestOf(s: TabSnapshot): StoredRequest {
  return {
    id: s.requestId,
    name: s.requestName,
    protocol: s.protocol,
    grpc: grpcForSave(s),
    mcp: mcpForSave(s),
    method: s.req.method,
    url: urlWithoutQuery(s.req.url),
    headers: withoutBlankRows(clone(s.req.headers)),
    query: withoutBlankRows(clone(s.req.query)),
    body: bodyOfKind(s),
    variables: clone(s.requestLocalVars),
    followRedirects: s.req.followRedirects,
    maxRedirects: s.req.maxRedirects,
    timeoutMs: s.req.timeoutMs,
    auth: authForSave(s.req.auth),
    tls: clone(s.req.tls),
    preScript: s.req.preScript,
    postScript: s.req.postScript
  };
}

// Address and query rows joined: the rows merged from the address and the
// stored rows (one blank row when none), the address rewritten from them.
function joinQuery(url: string, rows: KeyValue[] | null | undefined) {
  const merged = mergeQueryRows(url, rows && rows.length > 0 ? clone(rows) : [newKeyValue()]);
  return { url: urlWithQuery(url, merged), query: merged };
}

// A snapshot of a saved request, as a new tab shows it.
export function snapshotOfStored(path: string, stored: StoredRequest): TabSnapshot {
  const protocol = asProtocol(stored.protocol ?? 'http');
  const grpc: GrpcConfig = stored.grpc ? clone(stored.grpc) : newGrpcConfig();
  if (!grpc.metadata || grpc.metadata.length === 0) grpc.metadata = [newKeyValue()];
  const mcp: McpConfig = stored.mcp ? clone(stored.mcp) : newMcpConfig();
  if (!mcp.env || mcp.env.length === 0) mcp.env = [newKeyValue()];
  const req = newRequestSpec();
  req.method = stored.method || 'GET';
  const q = joinQuery(stored.url ?? '', stored.query);
  req.url = q.url;
  req.query = q.query;
  req.headers = stored.headers && stored.headers.length > 0 ? clone(stored.headers) : [newKeyValue()];
  req.followRedirects = stored.followRedirects ?? null;
  req.maxRedirects = stored.maxRedirects ?? null;
  req.timeoutMs = stored.timeoutMs ?? null;
  req.auth = stored.auth ? clone(stored.auth) : { type: 'inherit' };
  if (stored.tls) req.tls = clone(stored.tls);
  req.preScript = stored.preScript ?? '';
  req.postScript = stored.postScript ?? '';
  return {
    ...blankSnapshot(protocol),
    req,
    grpc,
    mcp,
    ...bodyFields(stored.body),
    activePath: path,
    requestId: stored.id ?? '',
    requestName: stored.name ?? '',
    requestLocalVars: clone(stored.variables ?? []),
    reqTab: defaultSection(protocol, req.method)
  };
}

// A snapshot of a resolved request (history entries and examples).
export function snapshotOfSpec(spec: HttpRequestSpec, title: string, response: HttpResponseData | null): TabSnapshot {
  const req: RequestSpecDraft = { ...newRequestSpec(), ...clone(spec) } as RequestSpecDraft;
  delete (req as Partial<HttpRequestSpec>).secretVars;
  req.vars = {};
  const q = joinQuery(spec.url ?? '', spec.query);
  req.url = q.url;
  req.query = q.query;
  if (!req.headers || req.headers.length === 0) req.headers = [newKeyValue()];
  return {
    ...blankSnapshot('http'),
    req,
    ...bodyFields(spec.body),
    requestName: title,
    reqTab: defaultSection('http', spec.method ?? 'GET'),
    response: response ? clone(response) : null,
    sentSpec: response ? clone(spec) : null
  };
}

const SNAPSHOT_KEYS = Object.keys(blankSnapshot()) as (keyof TabSnapshot)[];

// A field of a snapshot as another snapshot takes it: texts and the response
// and the spec it answered (replaced whole, never changed in place) as they
// are, everything else deeply copied.
const SHARED = new Set<keyof TabSnapshot>(['response', 'sentSpec']);
const copyField = (k: keyof TabSnapshot, v: unknown) => (SHARED.has(k) || typeof v !== 'object' || v === null ? v : clone(v));

class EditorState implements TabSnapshot {
  protocol = $state<Protocol>('http');
  req = $state<RequestSpecDraft>(newRequestSpec());
  grpc = $state<GrpcConfig>(newGrpcConfig());
  mcp = $state<McpConfig>(newMcpConfig());
  bodyKind = $state<BodyKind>('none');
  rawContent = $state('');
  rawContentType = $state('application/json');
  formFields = $state<KeyValue[]>([newKeyValue()]);
  multipartFields = $state<MultipartField[]>([newMultipartField()]);
  binaryPath = $state('');
  binaryContentType = $state('');
  gqlQuery = $state('');
  gqlVariables = $state('');
  activePath = $state<string | null>(null);
  requestId = $state('');
  requestName = $state('Untitled');
  requestLocalVars = $state<Variable[]>([]);
  reqTab = $state<EditorSection>('params');
  // Replaced whole, never changed in place: tabs share them without a copy.
  response = $state.raw<HttpResponseData | null>(null);
  sentSpec = $state.raw<HttpRequestSpec | null>(null);
  error = $state<string | null>(null);

  // Stream panels (reset whenever a tab's state is loaded).
  wsStatus = $state('idle');
  sseStatus = $state('idle');
  grpcStatus = $state('idle');
  grpcConnected = $state(false);
  mcpStatus = $state('idle');
  mcpConnected = $state(false);

  // Bumped on every load, so that views keyed on it rebuild (stream panels never outlive their tab).
  generation = $state(0);
}

export const editor = new EditorState();

// A copy of the editor's state.
export function snapshot(): TabSnapshot {
  const out = {} as Record<string, unknown>;
  for (const k of SNAPSHOT_KEYS) out[k] = copyField(k, editor[k]);
  return out as unknown as TabSnapshot;
}

export function resetStreams(): void {
  editor.wsStatus = 'idle';
  editor.sseStatus = 'idle';
  editor.grpcStatus = 'idle';
  editor.grpcConnected = false;
  editor.mcpStatus = 'idle';
  editor.mcpConnected = false;
}

// Loads a snapshot (copied) into the editor.
export function loadSnapshot(s: TabSnapshot): void {
  resetStreams();
  const target = editor as unknown as Record<string, unknown>;
  for (const k of SNAPSHOT_KEYS) target[k] = copyField(k, s[k]);
  editor.generation++;
}

// The editor's canonical text and its two parts, each computed once per
// change of the editor (the text only when asked for) and shared by
// everything that asks (the tab strip, the request bar, the status bar,
// saving).
const editorCanonical = $derived(canonicalText(editor));
const editorParts = $derived(canonicalParts(editor));

export function editorCanonicalText(): string {
  return editorCanonical;
}

export function editorCanonicalParts(): CanonicalParts {
  return editorParts;
}

export function editorStoredRequest(): StoredRequest {
  return storedRequestOf(editor);
}
