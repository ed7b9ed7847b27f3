// Copy as code: the request as the core renders it (`render_request`), written as
// a command line or snippet for one of six tools. The generators add nothing of
// their own: no redirect, timeout or certificate switches, no content type beyond
// the rendered headers.

import type { KeyValue } from '$lib/types';

// The answer of `render_request`: the URL with its query, the headers to send
// and the body text (empty when nothing is sent).
export interface RenderedRequest {
  method: string;
  url: string;
  headers: KeyValue[];
  body: string;
}

export interface CopyTarget {
  id: string;
  label: string;
}

// In menu order.
export const COPY_TARGETS: readonly CopyTarget[] = [
  { id: 'curl', label: 'cURL' },
  { id: 'powershell', label: 'PowerShell' },
  { id: 'fetch', label: 'JavaScript (fetch)' },
  { id: 'python', label: 'Python (requests)' },
  { id: 'httpie', label: 'HTTPie' },
  { id: 'wget', label: 'wget' }
];

// POSIX shell: inside single quotes, each quote closed, escaped and reopened.
export function shellQuote(text: string): string {
  return "'" + text.replaceAll("'", "'\\''") + "'";
}

// PowerShell: inside single quotes, each quote doubled.
export function psQuote(text: string): string {
  return "'" + text.replaceAll("'", "''") + "'";
}

const json = (text: string) => JSON.stringify(text);

// The rows that are written: enabled, with a key, in order.
function headersOf(r: RenderedRequest): KeyValue[] {
  return r.headers.filter((h) => h.enabled !== false && h.key !== '');
}

const CONTINUED = ' \\\n';

// curl and HTTPie read "Name:" with nothing after it as "drop this header";
// both send a header with an empty value when it is written "Name;".
function emptyAware(h: KeyValue, separator: string): string {
  return h.value === '' ? `${h.key};` : `${h.key}${separator}${h.value}`;
}

// Python's HTTP client sends a text body as Latin-1 and fails on anything
// beyond it: such a body goes as its UTF-8 bytes, as the core sends it.
function pythonBody(body: string): string {
  return /[^\x00-\x7f]/.test(body) ? `${json(body)}.encode()` : json(body);
}

function curl(r: RenderedRequest): string {
  const lines = [`curl -X ${r.method} ${shellQuote(r.url)}`];
  for (const h of headersOf(r)) lines.push('  -H ' + shellQuote(emptyAware(h, ': ')));
  if (r.body) lines.push('  --data-raw ' + shellQuote(r.body));
  return lines.join(CONTINUED);
}

function powershell(r: RenderedRequest): string {
  const h = headersOf(r);
  const parts: string[] = [];
  if (h.length) {
    parts.push(['$headers = @{', ...h.map((x) => `  ${psQuote(x.key)} = ${psQuote(x.value)}`), '}'].join('\n'));
  }
  let command = `Invoke-RestMethod -Uri ${psQuote(r.url)} -Method ${r.method}`;
  if (h.length) command += ' -Headers $headers';
  if (r.body) command += ' -Body ' + psQuote(r.body);
  parts.push(command);
  return parts.join('\n');
}

function jsonObjectLines(h: KeyValue[], indent: string): string {
  return h.map((x) => `${indent}${json(x.key)}: ${json(x.value)}`).join(',\n');
}

function fetchSnippet(r: RenderedRequest): string {
  const h = headersOf(r);
  const members = ['  method: ' + json(r.method)];
  if (h.length) members.push('  headers: {\n' + jsonObjectLines(h, '    ') + '\n  }');
  if (r.body) members.push('  body: ' + json(r.body));
  return `await fetch(${json(r.url)}, {\n${members.join(',\n')}\n});`;
}

function python(r: RenderedRequest): string {
  const h = headersOf(r);
  const args = [json(r.url)];
  if (h.length) args.push('headers={\n' + jsonObjectLines(h, '    ') + '\n}');
  if (r.body) args.push('data=' + pythonBody(r.body));
  return `import requests\n\nresponse = requests.request(${json(r.method)}, ${args.join(', ')})`;
}

function httpie(r: RenderedRequest): string {
  const words = [`http ${r.method} ${shellQuote(r.url)}`];
  for (const h of headersOf(r)) words.push(shellQuote(emptyAware(h, ':')));
  if (r.body) words.push('--raw ' + shellQuote(r.body));
  return words.join(' ');
}

function wget(r: RenderedRequest): string {
  const lines = [`wget --method=${r.method}`];
  for (const h of headersOf(r)) lines.push('  --header=' + shellQuote(`${h.key}: ${h.value}`));
  if (r.body) lines.push('  --body-data=' + shellQuote(r.body));
  lines.push('  ' + shellQuote(r.url));
  return lines.join(CONTINUED);
}

const GENERATORS: Record<string, (r: RenderedRequest) => string> = {
  curl,
  powershell,
  fetch: fetchSnippet,
  python,
  httpie,
  wget
};

// The text for one target; an unknown id answers nothing.
export function renderAsCode(targetId: string, rendered: RenderedRequest): string | undefined {
  return Object.hasOwn(GENERATORS, targetId) ? GENERATORS[targetId](rendered) : undefined;
}
