// The environment editor's rows and what is derived from them: the blank last
// row, stored secrets, the dirty rule and the variables a value script sees.
import type { Environment, Variable } from '$lib/types';
import { environmentColour } from '$lib/ui/environmentColour';

export type { Environment, Variable };

export const GLOBALS_ID = 'globals';

export function blankVariable(): Variable {
  return { key: '', value: '', enabled: true, secret: false, script: false, reference: '' };
}

export function rowsOf(variables: Variable[]): Variable[] {
  return [...variables.map((v) => ({ ...v })), blankVariable()];
}

// Appends a blank row when the last row holds a key or a value.
export function ensureBlankRow(rows: Variable[]): void {
  const last = rows[rows.length - 1];
  if (!last || last.key !== '' || last.value !== '') rows.push(blankVariable());
}

export function isStored(row: Variable): boolean {
  return row.secret && row.value === '' && row.reference !== '';
}

export function keyedRows(rows: Variable[]): Variable[] {
  return rows.filter((r) => r.key !== '');
}

export function isDirty(record: Environment, name: string, colour: string, rows: Variable[]): boolean {
  if (name !== record.name) return true;
  if (colour !== environmentColour(record)) return true;
  const keyed = keyedRows(rows);
  if (keyed.length !== record.variables.length) return true;
  return keyed.some((r, i) => {
    const v = record.variables[i];
    return r.key !== v.key || r.value !== v.value || r.enabled !== v.enabled || r.secret !== v.secret || r.script !== v.script;
  });
}

// What the value script of row i may read: every other enabled, keyed, plain,
// non-script row, a later row winning for one key.
export function scriptVariables(rows: Variable[], i: number): Record<string, string> {
  const vars: Record<string, string> = {};
  rows.forEach((r, j) => {
    if (j !== i && r.enabled && r.key !== '' && !r.script && !r.secret) vars[r.key] = r.value;
  });
  return vars;
}

export const SCRIPT_SNIPPETS: { label: string; text: string }[] = [
  { label: 'GUID', text: 'guid()' },
  { label: 'ISO datetime', text: 'datetime()' },
  { label: 'Unix timestamp', text: 'timestamp()' },
  { label: 'Random int', text: 'randomInt(100)' },
  { label: 'Random between', text: 'randomBetween(1, 100)' },
  { label: 'Another variable', text: "ov.variables.get('key')" }
];
