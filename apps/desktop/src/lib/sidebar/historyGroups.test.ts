import { describe, expect, it } from 'vitest';
import { dayLabel, groupHistory, historyKey, statusText } from './historyGroups';
import { statusClass } from '$lib/ui/statusClass';

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime() / 1000;

describe('history day groups', () => {
  const now = new Date(2026, 11, 15, 9, 30);

  it('splits yesterday 23:59 and today 00:01 into two groups, newest first', () => {
    const list = [{ ts: at(2026, 12, 15, 0, 1) }, { ts: at(2026, 12, 14, 23, 59) }, { ts: at(2026, 12, 14, 8, 0) }];
    const groups = groupHistory(list, now, 'en-GB');
    expect(groups.map((g) => [g.label, g.entries.length])).toEqual([
      ['Today', 1],
      ['Yesterday', 2]
    ]);
  });

  it.each([
    [at(2026, 3, 2), '02 Mar'],
    [at(2025, 12, 31), '31 Dec 2025']
  ])('labels an older day with the year only when it differs', (ts, label) => {
    expect(dayLabel(ts, now, 'en-GB')).toBe(label);
  });

  it('counts a day across a clock change as one day', () => {
    // Whatever the zone, 25 or 23 hours between midnights still round to one day.
    const spring = new Date(2026, 2, 30, 10);
    expect(dayLabel(at(2026, 3, 29, 1), spring)).toBe('Yesterday');
    const autumn = new Date(2026, 9, 26, 10);
    expect(dayLabel(at(2026, 10, 25, 23), autumn)).toBe('Yesterday');
  });

  it('starts a new group whenever the day changes in list order', () => {
    const list = [{ ts: at(2026, 12, 15) }, { ts: at(2026, 12, 13) }, { ts: at(2026, 12, 15, 1) }];
    expect(groupHistory(list, now, 'en-GB').map((g) => g.label)).toEqual(['Today', '13 Dec', 'Today']);
  });
});

describe('history rows', () => {
  it.each([
    [0, '—', 'neutral'],
    [200, '200', 'success'],
    [299, '299', 'success'],
    [301, '301', 'redirect'],
    [404, '404', 'error'],
    [503, '503', 'error'],
    [101, '101', 'neutral']
  ])('status %i reads %s in class %s', (status, text, cls) => {
    expect(statusText(status)).toBe(text);
    expect(statusClass(status)).toBe(cls);
  });

  it('identifies an entry by its second and address', () => {
    expect(historyKey({ ts: 5, url: 'http://a/b' })).toBe('5:http://a/b');
  });
});
