// Stand-ins for the certificate editor's host checks and TLS summary until the
// settings editors land; replaced by them.
import type { TlsConfig } from './certificates';

export function checkPattern(text: string): string {
  const t = text.trim().toLowerCase();
  if (t === '') return 'Enter a host, e.g. api.example.com';
  if (t.includes('://')) return 'Host only — drop the scheme';
  if (t.includes('/')) return 'Host only — drop the path';
  if (t === '*' || t === '*.') return 'A blanket * would apply this certificate to every server';
  return '';
}

export function tlsIsEmpty(tls: TlsConfig): boolean {
  return !tls.caCertPath && !tls.clientCertPath && !tls.clientKeyPath && !tls.clientKeyPem && !tls.clientKeyPemRef && !tls.insecureSkipVerify;
}

export function tlsSummaryLabels(tls: TlsConfig): string[] {
  const out: string[] = [];
  if (tls.caCertPath) out.push('CA bundle');
  if (tls.clientCertPath) out.push('Client cert');
  if (tls.clientKeyPem || tls.clientKeyPemRef || tls.clientKeyPath) out.push('Client key');
  if (tls.clientCertPassword || tls.clientCertPasswordRef) out.push('Key password');
  if (tls.insecureSkipVerify) out.push('Verification');
  return out;
}
