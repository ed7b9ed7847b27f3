// The environment editor's rows and what is derived from them: the blank last
// row, stored secrets, the dirty rule and the variables a value script sees.
export interface Variable {
  key: string;
  value: string;
  enabled: boolean;
  secret: boolean;
  script: boolean;
  reference: string;
}

export interface Environment {
  id: string;
  name: string;
  color: string;
  variables: Variable[];
}

export const GLOBALS_ID = 'globals';

const PALETTE = ['#8fe3b0', '#ffd98a', '#9ec1ff', '#d3b1ff', '#ff9fa3', '#9fe0e6', '#ffc09f', '#b0e08f'];

// The colour an environment shows: its own when set, else the palette entry of its id.
export function environmentColour(env: { id: string; color?: string | null }): string {
  const own = (env.color ?? '').trim();
  if (own !== '') return own;
  let h = 0;
  for (let i = 0; i < env.id.length; i++) h = (Math.imul(h, 31) + env.id.charCodeAt(i)) >>> 0;
  return PALETTE[h % PALETTE.length];
}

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

// The secret lookup: the value when typed, else the vault's text for the reference.
export async function lookupSecret(
  value: string,
  reference: string,
  get: (reference: string) => Promise<string | null>
): Promise<string> {
  if (value !== '') return value;
  if (reference === '') return '';
  return (await get(reference)) ?? '';
}
