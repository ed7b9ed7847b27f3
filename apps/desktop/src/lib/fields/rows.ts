// The rules the row tables share: the blank last row, the filter, which rows go
// without asking, and the shared width of the key column.
import type { KeyValue, MultipartField } from '$lib/types';

export interface KvRow extends KeyValue {
  secret?: boolean;
}

// Whether a key-value list needs a fresh blank row at its end.
export function kvNeedsBlank(rows: KvRow[]): boolean {
  if (rows.length === 0) return true;
  const last = rows[rows.length - 1];
  return last.key !== '' || last.value !== '';
}

// Whether a multipart list needs a fresh blank row: only a key fills the last row.
export function multipartNeedsBlank(rows: MultipartField[]): boolean {
  return rows.length === 0 || rows[rows.length - 1].key !== '';
}

export const FILTER_THRESHOLD = 6;

export function filledCount(rows: KvRow[]): number {
  return rows.filter((r) => r.key !== '' || r.value !== '').length;
}

export function showFilter(rows: KvRow[], filter: string): boolean {
  return filledCount(rows) > FILTER_THRESHOLD || filter !== '';
}

export function filterQuery(filter: string): string {
  return filter.trim().toLowerCase();
}

export function rowMatches(row: KvRow, query: string): boolean {
  if (query === '') return true;
  if (row.key.toLowerCase().includes(query)) return true;
  return !row.secret && row.value.toLowerCase().includes(query);
}

export function kvRemovesAtOnce(row: KvRow): boolean {
  return row.key.trim() === '' && row.value.trim() === '';
}

export function multipartRemovesAtOnce(row: MultipartField): boolean {
  const filled = row.kind === 'text' ? row.value : row.path;
  return row.key.trim() === '' && filled.trim() === '';
}

// A row of the other kind keeping only the key; the same kind changes nothing.
export function switchKind(row: MultipartField, kind: 'text' | 'file'): MultipartField {
  if (row.kind === kind) return row;
  return kind === 'text' ? { kind: 'text', key: row.key, value: '' } : { kind: 'file', key: row.key, path: '', contentType: '' };
}

// ---- Key column width ----

export const KEY_WIDTH_KEY = 'orvanel:kvKeyW';
export const MIN_KEY_WIDTH = 60;
export const DEFAULT_KEY_WIDTH = 200;

export function parseKeyWidth(stored: string | null | undefined): number {
  if (stored == null || stored.trim() === '') return DEFAULT_KEY_WIDTH;
  const n = Number(stored);
  return Number.isFinite(n) && n >= MIN_KEY_WIDTH ? n : DEFAULT_KEY_WIDTH;
}

// The largest key width of a table of the given width (400 before it has one).
export function maxKeyWidth(kind: 'kv' | 'multipart', tableWidth: number, extraW = 0): number {
  const w = tableWidth > 0 ? tableWidth : 400;
  return kind === 'kv' ? Math.max(80, w - 28 - 28 - extraW - 120) : Math.max(80, w - 76 - 28 - 160);
}

export function draggedWidth(start: number, travel: number, max: number): number {
  return Math.round(Math.max(MIN_KEY_WIDTH, Math.min(max, start + travel)));
}
