import { describe, expect, it } from 'vitest';
import {
  blankVariable,
  ensureBlankRow,
  environmentColour,
  isDirty,
  isStored,
  lookupSecret,
  rowsOf,
  scriptVariables,
  type Environment,
  type Variable
} from './variables';

const v = (key: string, value: string, extra: Partial<Variable> = {}): Variable => ({ ...blankVariable(), key, value, ...extra });

describe('environment rows', () => {
  const record: Environment = { id: 'abc', name: 'Dev', color: '', variables: [v('host', 'h'), v('token', '', { secret: true, reference: 'r1' })] };

  it('derives the colour from the id unless one is set', () => {
    expect(environmentColour({ id: 'abc', color: '' })).toBe('#9ec1ff');
    expect(environmentColour({ id: '', color: '   ' })).toBe('#8fe3b0');
    expect(environmentColour({ id: 'abc', color: ' #123456 ' })).toBe('#123456');
  });

  it('starts clean with a blank row and keeps one at the end', () => {
    const rows = rowsOf(record.variables);
    expect(rows).toHaveLength(3);
    expect(isDirty(record, 'Dev', '#9ec1ff', rows)).toBe(false);
    rows[2].key = 'new';
    ensureBlankRow(rows);
    expect(rows).toHaveLength(4);
    expect(isDirty(record, 'Dev', '#9ec1ff', rows)).toBe(true);
  });

  it.each([
    ['name', (r: Variable[]) => r, 'Other', '#9ec1ff'],
    ['colour', (r: Variable[]) => r, 'Dev', '#000000'],
    ['enabled', (r: Variable[]) => ((r[0].enabled = false), r), 'Dev', '#9ec1ff'],
    ['secret', (r: Variable[]) => ((r[0].secret = true), r), 'Dev', '#9ec1ff'],
    ['script', (r: Variable[]) => ((r[0].script = true), r), 'Dev', '#9ec1ff'],
    ['removed row', (r: Variable[]) => r.slice(1), 'Dev', '#9ec1ff']
  ])('is dirty after a change of %s', (_what, change, name, colour) => {
    expect(isDirty(record, name, colour, change(rowsOf(record.variables)))).toBe(true);
  });

  it('ignores the reference when comparing', () => {
    const rows = rowsOf(record.variables);
    rows[1].reference = 'other';
    expect(isDirty(record, 'Dev', '#9ec1ff', rows)).toBe(false);
  });

  it('knows a stored secret', () => {
    expect(isStored(v('t', '', { secret: true, reference: 'r' }))).toBe(true);
    expect(isStored(v('t', 'typed', { secret: true, reference: 'r' }))).toBe(false);
    expect(isStored(v('t', '', { secret: true }))).toBe(false);
  });

  it('lets a script see only other enabled plain rows, the later row winning', () => {
    const rows = [
      v('a', '1'),
      v('self', 'randomInt(9)', { script: true }),
      v('s', 'x', { secret: true }),
      v('off', 'y', { enabled: false }),
      v('other', 'guid()', { script: true }),
      v('a', '2'),
      v('', 'nokey')
    ];
    expect(scriptVariables(rows, 1)).toEqual({ a: '2' });
  });

  it('looks a secret up only when no value is typed', async () => {
    const asked: string[] = [];
    const get = async (r: string) => (asked.push(r), r === 'gone' ? null : 'vault');
    expect(await lookupSecret('typed', 'r', get)).toBe('typed');
    expect(await lookupSecret('', '', get)).toBe('');
    expect(await lookupSecret('', 'r', get)).toBe('vault');
    expect(await lookupSecret('', 'gone', get)).toBe('');
    expect(asked).toEqual(['r', 'gone']);
  });
});
