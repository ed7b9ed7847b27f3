// The certificates dialog's working copy: removal with the expanded position
// kept right, and the dirty rule.
import type { HostCert } from '$lib/types';

// The expanded position after removing the rule at `removed`.
export function expandedAfterRemove(expanded: number | null, removed: number): number | null {
  if (expanded == null || expanded === removed) return null;
  return expanded > removed ? expanded - 1 : expanded;
}

function same(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a).filter((k) => (a as Record<string, unknown>)[k] !== undefined);
  const kb = Object.keys(b).filter((k) => (b as Record<string, unknown>)[k] !== undefined);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => same((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

// The lists compared as a whole: rule by rule in order, field by field.
export function rulesDiffer(a: readonly HostCert[], b: readonly HostCert[]): boolean {
  return !same(a, b);
}

export function ruleKey(rule: HostCert, position: number): string {
  return rule.id || `new-${position}`;
}
