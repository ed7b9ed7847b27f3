// The read-only displays of inherited values: tab markers, source lists, the
// masked display of a secret and the summary rows of TLS settings.
import { hasTemplate } from '$lib/defaults';

export type Marker = { kind: 'own' } | { kind: 'inherited'; title: string } | { kind: 'none' };

export interface InheritedRow {
  label: string;
  value: string;
  source?: string;
}

export interface TlsValues {
  caCertPath?: string;
  clientCertPath?: string;
  clientKeyPath?: string;
  clientKeyPem?: string;
  clientKeyPemRef?: string;
  clientCertPassword?: string;
  clientCertPasswordRef?: string;
  insecureSkipVerify?: boolean;
}

// What applies when a level sets nothing, and the level it comes from
// ("Default", "Settings", "Workspace" or a folder's name).
export interface Inherited<T> {
  value: T;
  source: string;
}

export interface InheritedSettings {
  timeoutMs: Inherited<number>;
  followRedirects: Inherited<boolean>;
  maxRedirects: Inherited<number>;
}

export function markerFor(setsHere: boolean, source: string | null | undefined, label: string): Marker {
  if (setsHere) return { kind: 'own' };
  if (source) return { kind: 'inherited', title: `${label} inherited from ${source}` };
  return { kind: 'none' };
}

export function sourceList(sources: (string | null | undefined)[]): string | null {
  const seen: string[] = [];
  for (const s of sources) if (s && !seen.includes(s)) seen.push(s);
  return seen.length ? seen.join(', ') : null;
}

export function maskedDisplay(value: string, reference = ''): string {
  if (hasTemplate(value)) return value;
  return value || reference ? '••••••' : '—';
}

export function tlsSummaryRows(tls: TlsValues): InheritedRow[] {
  const rows: InheritedRow[] = [];
  if (tls.caCertPath) rows.push({ label: 'CA bundle', value: tls.caCertPath });
  if (tls.clientCertPath) rows.push({ label: 'Client cert', value: tls.clientCertPath });
  if (tls.clientKeyPem || tls.clientKeyPemRef)
    rows.push({ label: 'Client key', value: maskedDisplay(tls.clientKeyPem ?? '', tls.clientKeyPemRef ?? '') });
  else if (tls.clientKeyPath) rows.push({ label: 'Client key', value: tls.clientKeyPath });
  if (tls.clientCertPassword || tls.clientCertPasswordRef)
    rows.push({ label: 'Key password', value: maskedDisplay(tls.clientCertPassword ?? '', tls.clientCertPasswordRef ?? '') });
  if (tls.insecureSkipVerify) rows.push({ label: 'Verification', value: 'disabled (insecure)' });
  return rows;
}

export function tlsIsEmpty(tls: TlsValues): boolean {
  return !tls.caCertPath && !tls.clientCertPath && !tls.clientKeyPath && !tls.clientKeyPem && !tls.clientKeyPemRef && !tls.insecureSkipVerify;
}

export const isPkcs12 = (path: string | undefined) => /\.(p12|pfx)$/i.test(path ?? '');

// A number typed into a settings field: kept only when it is a number, not negative.
export function typedCount(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) && n >= 0 ? n : null;
}
