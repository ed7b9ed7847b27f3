// Host patterns of the per-host client certificates: parsing, checking, and
// which registered rule applies to a request URL or a gRPC target. Only drives
// what the interface shows; the core matches on its own when it sends.
export interface HostPattern {
  kind: 'exact' | 'suffix';
  name: string;
  port?: number;
}

export interface HostRule {
  host: string;
  enabled: boolean;
  [field: string]: unknown;
}

export function parsePattern(text: string): HostPattern | null {
  const t = text.trim().toLowerCase();
  if (!t) return null;
  const tail = t.slice(t.lastIndexOf(']') + 1);
  let host = t;
  let port: number | undefined;
  if (tail.includes(':')) {
    const colon = t.lastIndexOf(':');
    const digits = t.slice(colon + 1);
    if (!/^[0-9]+$/.test(digits) || Number(digits) > 65535) return null;
    port = Number(digits);
    host = t.slice(0, colon);
  }
  if (host.startsWith('[')) host = host.slice(1);
  if (host.endsWith(']')) host = host.slice(0, -1);
  if (!host) return null;
  if (host.startsWith('*.')) {
    const rest = host.slice(2);
    if (!rest || rest.includes('*')) return null;
    return { kind: 'suffix', name: '.' + rest, port };
  }
  if (host.includes('*')) return null;
  return { kind: 'exact', name: host, port };
}

export function matchesHost(p: HostPattern, host: string): boolean {
  return p.kind === 'exact' ? host === p.name : host.length > p.name.length && host.endsWith(p.name);
}

export function checkPattern(text: string): string {
  const t = text.trim();
  if (!t) return 'Enter a host, e.g. api.example.com';
  if (t.includes('://')) return 'Host only — drop the scheme';
  if (t.includes('/')) return 'Host only — drop the path';
  if (t === '*' || t === '*.') return 'A blanket * would apply this certificate to every server';
  if (!parsePattern(t)) return 'Not a valid host or *.suffix pattern';
  return '';
}

const DEFAULT_PORTS: Record<string, number> = { 'http:': 80, 'ws:': 80, 'https:': 443, 'wss:': 443 };

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// The host and port a URL or a gRPC target (host:port) addresses.
export function urlTarget(text: string): { host: string; port?: number } | null {
  const t = text.trim();
  if (!t) return null;
  let u = parseUrl(t);
  if (!u || !u.hostname) {
    if (t.includes('://')) return null;
    u = parseUrl('https://' + t);
    if (!u) return null;
  }
  const host = u.hostname.replace(/^\[|\]$/g, '').toLowerCase();
  if (!host) return null;
  const port = u.port ? Number(u.port) : DEFAULT_PORTS[u.protocol];
  return { host, port };
}

export function ruleScore(rule: HostRule, target: { host: string; port?: number }): number | null {
  const p = parsePattern(rule.host);
  if (!p || !matchesHost(p, target.host)) return null;
  if (p.port !== undefined && p.port !== target.port) return null;
  if (p.kind === 'exact') return p.port !== undefined ? 4 : 3;
  return p.port !== undefined ? 2 : 1;
}

export function bestRule<T extends HostRule>(rules: T[], targetText: string): T | null {
  const target = urlTarget(targetText);
  if (!target) return null;
  let best: T | null = null;
  let bestScore = 0;
  for (const rule of rules) {
    if (rule.enabled === false) continue;
    const score = ruleScore(rule, target);
    if (score === null) continue;
    if (!best || score > bestScore || (score === bestScore && rule.host.length > best.host.length)) {
      best = rule;
      bestScore = score;
    }
  }
  return best;
}
