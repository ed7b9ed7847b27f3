// The variable audit's records and the identities its dialog keys rows by.
export interface VariableUse {
  key: string;
  isSecret: boolean;
  reference: string;
  value: string;
  environment: string;
}

export interface VariableDuplicate {
  key: string;
  isSecret: boolean;
  reference: string;
  value: string;
  environments: string[];
}

export interface VariablesReport {
  unused: VariableUse[];
  unset: VariableUse[];
  duplicates: VariableDuplicate[];
}

// Rows of unused, unset and the duplicates editor; a duplicates row is keyed by its key alone.
export const rowId = (row: { key: string; environment: string }) => `${row.key}-${row.environment}`;

export function isClean(report: VariablesReport | null): boolean {
  return !!report && report.unused.length === 0 && report.unset.length === 0 && report.duplicates.length === 0;
}

export function auditLabel(envId: string | null, environments: { id: string; name: string }[]): string {
  if (envId === null) return 'All Environments';
  if (envId === 'globals') return 'Globals';
  return environments.find((e) => e.id === envId)?.name ?? 'Unknown';
}

export interface DuplicateEntry {
  key: string;
  environment: string;
  value: string;
  isSecret: boolean;
  reference: string;
}

export function duplicateEntries(row: VariableDuplicate): DuplicateEntry[] {
  return row.environments.map((environment) => ({
    key: row.key,
    environment,
    value: row.value,
    isSecret: row.isSecret,
    reference: row.reference
  }));
}

// Sets value and secret on every variable with the key; the others stay as they are.
export function withValue<V extends { key: string; value: string; secret: boolean }>(
  vars: V[],
  key: string,
  value: string,
  secret: boolean
): V[] {
  return vars.map((v) => (v.key === key ? { ...v, value, secret } : v));
}
