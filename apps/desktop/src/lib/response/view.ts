// What the response pane derives from an HTTP response: the summary texts, the
// formatted body, the request as sent, the copy text of every view, the preview
// document and the download's file name. Pure: no command, no state.

export interface HeaderRow {
  key: string;
  value: string;
}

export interface RedirectHop {
  url: string;
  status: number;
  location: string;
}

export interface TestResult {
  name: string;
  passed: boolean;
  error?: string | null;
}

export interface SentRequest {
  method: string;
  url: string;
  headers: HeaderRow[];
  body: string;
}

export interface ResponseData {
  status: number;
  statusText: string;
  timingMs: number;
  sizeBytes: number;
  httpVersion: string;
  headers: HeaderRow[];
  body: string;
  bodyBase64: string | null;
  contentType: string | null;
  redirects?: RedirectHop[];
  tests?: TestResult[];
  logs?: string[];
  scriptError?: string | null;
  sentRequest?: SentRequest | null;
  finalUrl?: string;
  envChanges?: Record<string, string>;
}

export type ResponseView = 'body' | 'preview' | 'headers' | 'http' | 'tests' | 'console';

export const PREVIEW_LIMIT = 5 * 1024 * 1024;

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

export function redirectLabel(n: number): string {
  return ` ${n} ${n === 1 ? 'redirect' : 'redirects'}`;
}

// The Body view's language: json, then html, then xml, else text.
export function bodyLanguage(contentType: string | null | undefined): string {
  const ct = contentType ?? '';
  if (ct.includes('json')) return 'json';
  if (ct.includes('html')) return 'html';
  if (ct.includes('xml')) return 'xml';
  return 'text';
}

export function previewable(r: ResponseData): boolean {
  return r.bodyBase64 == null && (r.contentType ?? '').includes('html');
}

export function tooLargeToPreview(r: ResponseData): boolean {
  return r.body.length > PREVIEW_LIMIT;
}

export function formattedBody(r: ResponseData): string {
  if (r.bodyBase64 != null) return `[binary body — ${r.sizeBytes} bytes, base64 omitted]`;
  if ((r.contentType ?? '').includes('json')) {
    try {
      return JSON.stringify(JSON.parse(r.body), null, 2);
    } catch {
      return r.body;
    }
  }
  return r.body;
}

export function requestAsSent(r: ResponseData): string {
  const sent = r.sentRequest;
  if (!sent) return '';
  const lines = [`${sent.method} ${sent.url} ${r.httpVersion}`, ...sent.headers.map((h) => `${h.key}: ${h.value}`)];
  let text = lines.join('\n');
  if (sent.body) text += `\n\n${sent.body}`;
  return text;
}

export function headersText(r: ResponseData): string {
  return r.headers.map((h) => `${h.key}: ${h.value}`).join('\n');
}

export function testLine(t: TestResult): string {
  return `${t.passed ? '✓' : '✗'} ${t.name}${t.error ? ` — ${t.error}` : ''}`;
}

export function testsText(r: ResponseData): string {
  return (r.tests ?? []).map(testLine).join('\n');
}

export function consoleText(r: ResponseData): string {
  const lines = [r.scriptError ? `Script error: ${r.scriptError}` : '', ...(r.logs ?? [])];
  return lines.filter((l) => l !== '').join('\n');
}

export function testCounts(r: ResponseData): { passed: number; total: number } {
  const tests = r.tests ?? [];
  return { passed: tests.filter((t) => t.passed).length, total: tests.length };
}

export function copyText(view: ResponseView, r: ResponseData): string {
  switch (view) {
    case 'body':
      return formattedBody(r);
    case 'preview':
      return r.body;
    case 'headers':
      return headersText(r);
    case 'http':
      return requestAsSent(r);
    case 'tests':
      return testsText(r);
    case 'console':
      return consoleText(r);
  }
}

// Which view shows: a kept Preview falls back to Body when there is nothing to preview.
export function shownView(view: ResponseView, r: ResponseData | null): ResponseView {
  if (view === 'preview' && (!r || !previewable(r))) return 'body';
  return view;
}

// The preview frame's document: the body under a policy that loads nothing and runs nothing.
export const PREVIEW_POLICY =
  "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; script-src 'none'; form-action 'none'; base-uri 'none'";

export function previewDocument(body: string): string {
  return `<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">${body}`;
}

export function downloadExtension(contentType: string | null | undefined): string {
  const language = bodyLanguage(contentType);
  return language === 'text' ? 'txt' : language;
}

export function downloadName(requestName: string, contentType: string | null | undefined): string {
  const base =
    requestName
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '') || 'response';
  return `${base}-response.${downloadExtension(contentType)}`;
}

export function exampleInitialName(r: ResponseData): string {
  return `${r.status} ${r.statusText}`.trim();
}
