// Pure rules of the request editor's sections: the body editor's language, the
// JSON helpers, the markers of the section strip, the rows of an inherited
// authentication and the MCP arguments text.
import { isBlankText } from '$lib/fields/documentText';
import { markerFor, maskedDisplay, sourceList, type InheritedRow, type Marker } from '$lib/settings/inherit';
import type { AuthConfig, KeyValue, MultipartField } from '$lib/types';

// The raw body's language from its content type: xml is tested before html.
export function rawLanguage(contentType: string): string {
  const ct = contentType.toLowerCase();
  if (ct.includes('json')) return 'json';
  if (ct.includes('xml')) return 'xml';
  if (ct.includes('html')) return 'html';
  if (ct.includes('javascript')) return 'javascript';
  return 'text';
}

// The two-space-indented form of a JSON text, or null when it does not parse.
export function beautified(text: string): string | null {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return null;
  }
}

// GraphQL variables are flagged only when they are filled, hold no reference and do not parse.
export function gqlVariablesInvalid(text: string): boolean {
  return text.trim() !== '' && !text.includes('{{') && beautified(text) === null;
}

// ---- Markers ----

export type { Marker } from '$lib/settings/inherit';

// Own when this level sets it; else inherited from the distinct sources; else nothing.
export function marker(own: boolean, sources: (string | null | undefined)[], label: string): Marker {
  return markerFor(own, sourceList(sources), label);
}

const filledKey = (rows: { key: string }[]) => rows.some((r) => r.key.trim() !== '');

export interface BodyState {
  bodyKind: string;
  rawContent: string;
  formFields: KeyValue[];
  multipartFields: MultipartField[];
  binaryPath: string;
  gqlQuery: string;
}

export function bodyIsOwn(b: BodyState): boolean {
  switch (b.bodyKind) {
    case 'raw':
      return !isBlankText(b.rawContent);
    case 'formUrlencoded':
      return filledKey(b.formFields);
    case 'multipart':
      return filledKey(b.multipartFields);
    case 'file':
      return b.binaryPath.trim() !== '';
    case 'graphql':
      return b.gqlQuery.trim() !== '';
    default:
      return false;
  }
}

export const paramsOwn = (query: KeyValue[]) => filledKey(query);
export const headersOwn = (headers: KeyValue[]) => filledKey(headers);
export const authOwn = (auth: AuthConfig) => auth.type !== 'inherit' && auth.type !== 'none';

// ---- Inherited authentication ----

const maskedSecret = (value: string | undefined, reference?: string) => maskedDisplay(value ?? '', reference ?? '');

const plain = (v: string | undefined) => (v ? v : '—');

function authPairs(auth: AuthConfig): [string, string][] {
  switch (auth.type) {
    case 'bearer':
      return [
        ['Type', 'Bearer Token'],
        ['Token', maskedSecret(auth.token, auth.tokenRef)]
      ];
    case 'basic':
    case 'digest':
      return [
        ['Type', auth.type === 'basic' ? 'Basic Auth' : 'Digest Auth'],
        ['Username', plain(auth.username)],
        ['Password', maskedSecret(auth.password, auth.passwordRef)]
      ];
    case 'sigv4': {
      const rows: [string, string][] = [
        ['Type', 'AWS Signature v4'],
        ['Access key', plain(auth.accessKey)],
        ['Secret key', maskedSecret(auth.secretKey, auth.secretKeyRef)],
        ['Region', plain(auth.region)],
        ['Service', plain(auth.service)]
      ];
      if (auth.sessionToken) rows.push(['Session token', maskedSecret(auth.sessionToken)]);
      return rows;
    }
    case 'apiKey':
      return [
        ['Type', 'API Key'],
        ['Key', plain(auth.key)],
        ['Value', maskedSecret(auth.value, auth.valueRef)],
        ['Add to', auth.location === 'query' ? 'Query param' : 'Header']
      ];
    case 'oauth2': {
      const code = auth.grant !== 'clientCredentials';
      const rows: [string, string][] = [
        ['Type', 'OAuth 2.0'],
        ['Grant', code ? 'Authorization Code (PKCE)' : 'Client Credentials'],
        ['Token URL', plain(auth.tokenUrl)]
      ];
      if (code) rows.push(['Auth URL', plain(auth.authUrl)]);
      rows.push(['Client ID', plain(auth.clientId)], ['Client Secret', maskedSecret(auth.clientSecret, auth.clientSecretRef)]);
      if (auth.scope) rows.push(['Scope', auth.scope]);
      rows.push(['Token', auth.accessToken || auth.tokenRef ? 'acquired' : 'not acquired']);
      return rows;
    }
    default:
      return [['Type', 'No Auth']];
  }
}

// The rows of the inherited-auth panel.
export function authRows(auth: AuthConfig): InheritedRow[] {
  return authPairs(auth).map(([label, value]) => ({ label, value }));
}

// ---- MCP arguments ----

// Splits an arguments text: quotes group (and are dropped), white space separates.
export function splitArgs(text: string): string[] {
  const out: string[] = [];
  let cur = '';
  let quote: string | null = null;
  let quoted = false;
  for (const ch of text) {
    if (quote) {
      if (ch === quote) quote = null;
      else cur += ch;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      quoted = true;
    } else if (/\s/.test(ch)) {
      if (cur !== '' || quoted) out.push(cur);
      cur = '';
      quoted = false;
    } else cur += ch;
  }
  if (cur !== '' || quoted) out.push(cur);
  return out;
}

export function joinArgs(args: string[]): string {
  return args.map((a) => (a === '' || /[\s"']/.test(a) ? JSON.stringify(a) : a)).join(' ');
}

export const sameList = (a: string[], b: string[]) => a.length === b.length && a.every((x, i) => x === b[i]);
