// The cookies dialog's rules that need no page: grouping, the form's check and
// the questions' texts.

export interface CookieRecord {
  domain: string;
  path: string;
  name: string;
  value: string;
  secure: boolean;
  httpOnly: boolean;
  expires?: number | string | null;
}

export interface CookieGroup {
  domain: string;
  heading: string;
  cookies: CookieRecord[];
}

export function domainLabel(domain: string): string {
  return domain === '' ? '(host-only)' : domain;
}

// Groups by domain in list order: a group stands where its first record is.
export function groupCookies(list: readonly CookieRecord[]): CookieGroup[] {
  const groups: CookieGroup[] = [];
  const byDomain = new Map<string, CookieGroup>();
  for (const c of list) {
    let g = byDomain.get(c.domain);
    if (!g) {
      g = { domain: c.domain, heading: domainLabel(c.domain), cookies: [] };
      byDomain.set(c.domain, g);
      groups.push(g);
    }
    g.cookies.push(c);
  }
  return groups;
}

export interface CookieForm {
  domain: string;
  path: string;
  name: string;
  value: string;
}

export const blankForm = (): CookieForm => ({ domain: '', path: '/', name: '', value: '' });

// The arguments of cookies_set, or the form's message when domain or name is blank.
export function cookieToSet(form: CookieForm): CookieForm | { error: string } {
  const domain = form.domain.trim();
  const name = form.name.trim();
  if (domain === '' || name === '') return { error: 'Domain and name are required' };
  return { domain, path: form.path.trim() || '/', name, value: form.value };
}

export function deleteMessage(c: CookieRecord): string {
  return `Delete cookie "${c.name}" from ${domainLabel(c.domain)}?`;
}

export function isSession(c: CookieRecord): boolean {
  return c.expires === undefined || c.expires === null;
}
