import { describe, expect, it } from 'vitest';
import { auditLabel, duplicateEntries, isClean, rowId, withValue } from './audit';

describe('variable audit', () => {
  const envs = [{ id: 'a', name: 'Dev' }];

  it.each([
    [null, 'All Environments'],
    ['globals', 'Globals'],
    ['a', 'Dev'],
    ['gone', 'Unknown']
  ])('labels the audit of %s as %s', (id, label) => expect(auditLabel(id, envs)).toBe(label));

  it('is clean only with a report whose three lists are empty', () => {
    expect(isClean(null)).toBe(false);
    expect(isClean({ unused: [], unset: [], duplicates: [] })).toBe(true);
    expect(isClean({ unused: [], unset: [], duplicates: [{ key: 'k', value: 'v', isSecret: false, reference: '', environments: [] }] })).toBe(false);
  });

  it('keys rows by key and environment and opens one editor entry per environment', () => {
    expect(rowId({ key: 'host', environment: 'Globals' })).toBe('host-Globals');
    const entries = duplicateEntries({ key: 'k', value: 'v', isSecret: true, reference: 'r', environments: ['Dev', 'Prod'] });
    expect(entries.map(rowId)).toEqual(['k-Dev', 'k-Prod']);
    expect(entries[1]).toEqual({ key: 'k', environment: 'Prod', value: 'v', isSecret: true, reference: 'r' });
  });

  it('sets value and secret on every variable of the key, keeping the reference', () => {
    const vars = [
      { key: 'k', value: 'a', secret: false, reference: 'r1' },
      { key: 'x', value: 'b', secret: false, reference: '' },
      { key: 'k', value: 'c', secret: false, reference: '' }
    ];
    expect(withValue(vars, 'k', 'new', true)).toEqual([
      { key: 'k', value: 'new', secret: true, reference: 'r1' },
      { key: 'x', value: 'b', secret: false, reference: '' },
      { key: 'k', value: 'new', secret: true, reference: '' }
    ]);
  });
});
