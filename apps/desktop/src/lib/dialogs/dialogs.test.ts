import { describe, expect, it } from 'vitest';
import {
  addPaths,
  baseName,
  countsLine,
  filesSummary,
  notAWorkspace,
  progressFill,
  progressLine,
  stepNames,
  stepValid,
  type ImportResult
} from './importWizard';
import { cookieToSet, deleteMessage, groupCookies, isSession, type CookieRecord } from './cookies';
import { downloadText, percentage } from './update';
import { expandedAfterRemove, newRule, rulesDiffer } from './certificates';

const report = (over: Partial<ImportResult> = {}): ImportResult => ({
  name: 'Pets',
  requests: 3,
  folders: 1,
  variables: 2,
  environments: 0,
  warnings: [],
  ...over
});

describe('import wizard', () => {
  it.each([
    ['/a/b/export.json', 'export.json'],
    ['C:\\Users\\me\\api\\', 'api'],
    ['/data/ws///', 'ws'],
    ['plain', 'plain'],
    ['', '']
  ])('base name of %j is %j', (path, name) => expect(baseName(path)).toBe(name));

  it('adds trimmed paths once, in order', () => {
    expect(addPaths(['/a.json'], ['  /b.yaml ', '', '/a.json', '/b.yaml', '/c.yml'])).toEqual([
      '/a.json',
      '/b.yaml',
      '/c.yml'
    ]);
  });

  it('has a destination step only without a workspace, and checks each step', () => {
    expect(stepNames(true)).toEqual(['Files', 'Destination', 'Import']);
    expect(stepNames(false)).toEqual(['Files', 'Import']);
    expect(stepValid('Files', [], '')).toBe(false);
    expect(stepValid('Files', ['/a'], '')).toBe(true);
    expect(stepValid('Destination', ['/a'], '   ')).toBe(false);
    expect(stepValid('Destination', ['/a'], '/ws')).toBe(true);
    expect(stepValid('Import', [], '')).toBe(true);
  });

  it('words the summary, counts and progress', () => {
    expect(filesSummary(1)).toBe('1 file (auto-detected)');
    expect(filesSummary(3)).toBe('3 files (auto-detected)');
    expect(countsLine('environment', report({ variables: 4 }))).toBe('4 variables');
    expect(countsLine('opencollection-environment', report({ variables: 1 }))).toBe('1 variables');
    expect(countsLine('postman', report())).toBe('3 requests · 1 folders · 2 variables');
    expect(countsLine('openapi', report({ environments: 2 }))).toBe('3 requests · 1 folders · 2 variables · 2 environments');
    expect(progressLine(null)).toBe('Importing…');
    expect(progressLine({ path: 'x', done: 1234, total: 5000 }, 'en-US')).toBe('1,234 / 5,000 requests');
    expect(progressFill(null)).toBeNull();
    expect(progressFill({ path: 'x', done: 3, total: 0 })).toBe(3);
    expect(progressFill({ path: 'x', done: 1, total: 4 })).toBe(0.25);
  });

  it('tells the core\'s "not a workspace" refusal from other failures', () => {
    expect(notAWorkspace('not a Orvanel workspace (no orvanel.yaml): /tmp/x')).toBe(true);
    expect(notAWorkspace('path outside the workspace')).toBe(false);
  });
});

describe('cookies', () => {
  const c = (domain: string, name: string, extra: Partial<CookieRecord> = {}): CookieRecord => ({
    domain,
    path: '/',
    name,
    value: 'v',
    secure: false,
    httpOnly: false,
    ...extra
  });

  it('groups by domain in list order, host-only cookies under their own heading', () => {
    const groups = groupCookies([c('b.test', 'x'), c('', 'h'), c('a.test', 'y'), c('b.test', 'z')]);
    expect(groups.map((g) => g.heading)).toEqual(['b.test', '(host-only)', 'a.test']);
    expect(groups[0].cookies.map((k) => k.name)).toEqual(['x', 'z']);
  });

  it('checks the form before anything is sent', () => {
    expect(cookieToSet({ domain: '   ', path: '/', name: 'a', value: '' })).toEqual({
      error: 'Domain and name are required'
    });
    expect(cookieToSet({ domain: 'a.test', path: '', name: '', value: '' })).toEqual({
      error: 'Domain and name are required'
    });
    expect(cookieToSet({ domain: ' a.test ', path: '  ', name: ' sid ', value: '  keep ' })).toEqual({
      domain: 'a.test',
      path: '/',
      name: 'sid',
      value: '  keep '
    });
  });

  it('words the delete question and tells session cookies', () => {
    expect(deleteMessage(c('', 'sid'))).toBe('Delete cookie "sid" from (host-only)?');
    expect(deleteMessage(c('a.test', 'sid'))).toBe('Delete cookie "sid" from a.test?');
    expect(isSession(c('a', 'b'))).toBe(true);
    expect(isSession(c('a', 'b', { expires: 1900000000 }))).toBe(false);
  });
});

describe('update download', () => {
  it('shows a share only when the total is known', () => {
    expect(percentage(5, null)).toBeNull();
    expect(percentage(5, 0)).toBeNull();
    expect(percentage(5_242_880, 10_485_760)).toBe(50);
    expect(percentage(12, 10)).toBe(100);
    expect(downloadText(5, null)).toBe('Downloading…');
    expect(downloadText(5_242_880, 10_485_760)).toBe('Downloading… 50% (5.0 / 10.0 MB)');
  });
});

describe('certificates working copy', () => {
  it('keeps the expanded rule when another is removed', () => {
    expect(expandedAfterRemove(null, 0)).toBeNull();
    expect(expandedAfterRemove(2, 2)).toBeNull();
    expect(expandedAfterRemove(3, 1)).toBe(2);
    expect(expandedAfterRemove(0, 1)).toBe(0);
  });

  it('is dirty when a rule is added, changed or reordered, not for key order', () => {
    const a = { id: '1', host: 'a.test', enabled: true, tls: { caCertPath: '/ca.pem' } };
    const b = { id: '2', host: 'b.test', enabled: true, tls: {} };
    expect(rulesDiffer([a, b], [{ tls: { caCertPath: '/ca.pem' }, enabled: true, host: 'a.test', id: '1' }, b])).toBe(false);
    expect(rulesDiffer([a, b], [b, a])).toBe(true);
    expect(rulesDiffer([a], [a, newRule()])).toBe(true);
    expect(rulesDiffer([a], [{ ...a, enabled: false }])).toBe(true);
  });
});
