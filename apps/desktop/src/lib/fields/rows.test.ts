import { describe, expect, it } from 'vitest';
import { countMatches } from './findCounter';
import {
  draggedWidth,
  kvNeedsBlank,
  kvRemovesAtOnce,
  maxKeyWidth,
  multipartNeedsBlank,
  multipartRemovesAtOnce,
  parseKeyWidth,
  rowMatches,
  showFilter,
  switchKind,
  type KvRow
} from './rows';

const kv = (key: string, value = '', extra: Partial<KvRow> = {}): KvRow => ({ key, value, enabled: true, ...extra });

describe('blank last row', () => {
  it('adds a row to an empty list and after a filled last row only', () => {
    expect(kvNeedsBlank([])).toBe(true);
    expect(kvNeedsBlank([kv('')])).toBe(false);
    expect(kvNeedsBlank([kv('a')])).toBe(true);
    expect(kvNeedsBlank([kv('', 'v')])).toBe(true);
  });

  it('in a multipart list only a key fills the last row', () => {
    expect(multipartNeedsBlank([])).toBe(true);
    expect(multipartNeedsBlank([{ kind: 'text', key: '', value: 'typed' }])).toBe(false);
    expect(multipartNeedsBlank([{ kind: 'file', key: '', path: '/p', contentType: '' }])).toBe(false);
    expect(multipartNeedsBlank([{ kind: 'text', key: 'k', value: '' }])).toBe(true);
  });
});

describe('filter', () => {
  const filled = (n: number) => Array.from({ length: n }, (_, i) => kv(`k${i}`, `v${i}`));

  it('shows above six filled rows, or while a filter text remains', () => {
    expect(showFilter([...filled(6), kv('')], '')).toBe(false);
    expect(showFilter(filled(7), '')).toBe(true);
    expect(showFilter(filled(2), 'x')).toBe(true);
  });

  it('matches keys always and values only of rows that are not secret', () => {
    const secret = kv('token', 'hunter2', { secret: true });
    expect(rowMatches(secret, 'hunter')).toBe(false);
    expect(rowMatches(secret, 'tok')).toBe(true);
    expect(rowMatches(kv('Host', 'Example.COM'), 'example')).toBe(true);
    expect(rowMatches(kv('a', 'b'), '')).toBe(true);
  });
});

describe('removal', () => {
  it('goes without asking only for rows that hold nothing', () => {
    expect(kvRemovesAtOnce(kv('  ', ' '))).toBe(true);
    expect(kvRemovesAtOnce(kv('', 'x'))).toBe(false);
    expect(multipartRemovesAtOnce({ kind: 'file', key: ' ', path: '' })).toBe(true);
    expect(multipartRemovesAtOnce({ kind: 'file', key: '', path: '/a' })).toBe(false);
    expect(multipartRemovesAtOnce({ kind: 'text', key: '', value: 'v' })).toBe(false);
  });
});

describe('multipart kind', () => {
  it('keeps only the key when switching, and nothing changes for the same kind', () => {
    const file = { kind: 'file' as const, key: 'doc', path: '/a.pdf', contentType: 'application/pdf' };
    const text = switchKind(file, 'text');
    expect(text).toEqual({ kind: 'text', key: 'doc', value: '' });
    expect(switchKind(text, 'file')).toEqual({ kind: 'file', key: 'doc', path: '', contentType: '' });
    expect(switchKind(file, 'file')).toBe(file);
  });
});

describe('key column width', () => {
  it.each([
    [null, 200],
    ['30', 200],
    ['wide', 200],
    ['Infinity', 200],
    ['60', 60],
    ['240.5', 240.5]
  ])('stored %s starts at %d', (stored, width) => expect(parseKeyWidth(stored)).toBe(width));

  it('drags between 60 and the largest key width, in whole pixels', () => {
    const max = maxKeyWidth('kv', 600);
    expect(max).toBe(600 - 28 - 28 - 120);
    expect(draggedWidth(200, -1000, max)).toBe(60);
    expect(draggedWidth(200, 1000, max)).toBe(max);
    expect(draggedWidth(200, 10.6, max)).toBe(211);
    expect(maxKeyWidth('multipart', 0)).toBe(400 - 76 - 28 - 160);
    expect(maxKeyWidth('kv', 100, 50)).toBe(80);
  });
});

describe('find counter', () => {
  const matches = (n: number) => Array.from({ length: n }, (_, i) => ({ from: i * 10, to: i * 10 + 3 }));

  it.each([
    [0, { from: 0, to: 0 }, 'No results'],
    [3, { from: 10, to: 13 }, '2 of 3'],
    [3, { from: 11, to: 13 }, '3 found'],
    [999, { from: 0, to: 0 }, '999+ found'],
    [1500, { from: 50, to: 53 }, '6 of 999+'],
    [1500, { from: 0, to: 0 }, '999+ found']
  ])('%d matches with the selection at %o read %s', (n, sel, text) => {
    expect(countMatches(matches(n), sel).text).toBe(text);
  });

  it('marks no match', () => expect(countMatches([], { from: 0, to: 0 }).none).toBe(true));
});
