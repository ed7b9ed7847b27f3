// Stand-in for the shared request defaults until they are on main: the blank
// request specification and the URL/query helpers the cURL import needs.
export interface KeyValueRow {
  key: string;
  value: string;
  enabled: boolean;
}

export type Body =
  | { kind: 'none' }
  | { kind: 'raw'; content: string; contentType: string }
  | { kind: 'formUrlencoded'; fields: KeyValueRow[] }
  | { kind: 'multipart'; fields: ({ kind: 'text'; key: string; value: string } | { kind: 'file'; key: string; path: string; contentType: string })[] }
  | { kind: 'file'; path: string; contentType: string }
  | { kind: 'graphql'; query: string; variables: string };

export interface TlsDraft {
  caCertPath: string;
  clientCertPath: string;
  clientKeyPath: string;
  clientKeyPem: string;
  clientCertPassword: string;
  insecureSkipVerify: boolean;
  clientKeyPemRef?: string;
  clientCertPasswordRef?: string;
}

export interface RequestSpecDraft {
  method: string;
  url: string;
  headers: KeyValueRow[];
  query: KeyValueRow[];
  body: Body;
  followRedirects: boolean | null;
  maxRedirects: number | null;
  timeoutMs: number | null;
  vars: Record<string, string>;
  auth: { type: string; [field: string]: unknown };
  tls: TlsDraft;
  preScript: string;
  postScript: string;
}

export const newKeyValue = (): KeyValueRow => ({ key: '', value: '', enabled: true });

export const newTlsConfig = (): TlsDraft => ({
  caCertPath: '',
  clientCertPath: '',
  clientKeyPath: '',
  clientKeyPem: '',
  clientCertPassword: '',
  insecureSkipVerify: false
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

// The first index of `mark` outside every {{template}}, or -1.
function outsideTemplates(text: string, mark: string, from = 0): number {
  const spans = [...text.matchAll(/\{\{[ \t]*[^{}\n]+?[ \t]*\}\}/g)].map((m) => [m.index!, m.index! + m[0].length]);
  for (let i = from; i < text.length; i++) {
    if (text[i] !== mark) continue;
    if (!spans.some(([s, e]) => i >= s && i < e)) return i;
  }
  return -1;
}

export function splitUrl(url: string): { base: string; query: string; fragment: string } {
  const hash = outsideTemplates(url, '#');
  const fragment = hash < 0 ? '' : url.slice(hash);
  const head = hash < 0 ? url : url.slice(0, hash);
  const q = outsideTemplates(head, '?');
  return q < 0 ? { base: head, query: '', fragment } : { base: head.slice(0, q), query: head.slice(q + 1), fragment };
}

export function urlWithoutQuery(url: string): string {
  const { base, fragment } = splitUrl(url);
  return base + fragment;
}

function decode(part: string): string {
  const spaced = part.replaceAll('+', ' ');
  try {
    return decodeURIComponent(spaced);
  } catch {
    return part;
  }
}

export function parseQuery(query: string): KeyValueRow[] {
  return query
    .split('&')
    .filter((p) => p !== '')
    .map((p) => {
      const at = p.indexOf('=');
      return at < 0
        ? { key: decode(p), value: '', enabled: true }
        : { key: decode(p.slice(0, at)), value: decode(p.slice(at + 1)), enabled: true };
    });
}

const blank = (r: KeyValueRow) => r.key === '' && r.value === '';

export function withTrailingBlankRow(rows: KeyValueRow[]): KeyValueRow[] {
  const last = rows[rows.length - 1];
  return last && blank(last) ? rows : [...rows, newKeyValue()];
}

export function mergeQueryRows(url: string, rows: KeyValueRow[]): KeyValueRow[] {
  const pairs = parseQuery(splitUrl(url).query);
  if (!pairs.length) return withTrailingBlankRow(rows);
  return withTrailingBlankRow([...pairs, ...rows.filter((r) => !blank(r))]);
}
