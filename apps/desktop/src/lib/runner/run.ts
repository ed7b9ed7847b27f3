// The state of a collection run and what the dialog and the report derive from it.
export type ItemStatus = 'pending' | 'running' | 'ok' | 'failed' | 'error' | 'skipped';

export interface TestResult {
  name: string;
  passed: boolean;
  error?: string | null;
}

export interface RunTarget {
  path: string;
  name: string;
}

export interface RunOptions {
  delayMs: number;
  iterations: number;
  data?: Record<string, string>[];
}

export interface RunItem {
  path: string;
  name: string;
  method: string;
  protocol: string;
  iteration: number;
  status: ItemStatus;
  code?: number;
  timingMs?: number;
  tests: TestResult[];
  error?: string;
}

export interface CollectionRun {
  folderName: string;
  running: boolean;
  cancelled: boolean;
  items: RunItem[];
  iterations: number;
  startedAt: number;
  finishedAt?: number;
}

export type StatusClass = '2xx' | '3xx' | '4xx' | '5xx' | 'payment' | 'teapot' | 'other';

// In display order, with the label of each chip.
export const STATUS_CLASSES: { key: StatusClass; label: string }[] = [
  { key: '2xx', label: '2xx' },
  { key: '3xx', label: '3xx' },
  { key: '4xx', label: '4xx' },
  { key: '5xx', label: '5xx' },
  { key: 'payment', label: '402' },
  { key: 'teapot', label: '418' },
  { key: 'other', label: 'other' }
];

export function statusClass(code: number): StatusClass {
  if (code === 402) return 'payment';
  if (code === 418) return 'teapot';
  if (code >= 200 && code <= 299) return '2xx';
  if (code >= 300 && code <= 399) return '3xx';
  if (code >= 400 && code <= 499) return '4xx';
  if (code >= 500 && code <= 599) return '5xx';
  return 'other';
}

export const STATUS_GLYPH: Record<ItemStatus, string> = {
  pending: '○',
  running: '◌',
  ok: '✓',
  failed: '✕',
  error: '!',
  skipped: '–'
};

const STATUS_WORD: Record<ItemStatus, string> = {
  pending: 'pending',
  running: 'running',
  ok: 'passed',
  failed: 'failed',
  error: 'error',
  skipped: 'skipped'
};

export function statusWord(item: Pick<RunItem, 'status' | 'tests'>): string {
  return item.status === 'ok' && item.tests.length === 0 ? 'ok' : STATUS_WORD[item.status];
}

export interface RunSummary {
  total: number;
  passed: number;
  failed: number;
  errored: number;
  skipped: number;
  testsPassed: number;
  testsFailed: number;
  testPassRate: number | null;
  wallMs: number | null;
  totalRequestMs: number;
  avgRequestMs: number | null;
  byClass: Record<StatusClass, number>;
}

export function summarize(run: CollectionRun): RunSummary {
  const byClass = Object.fromEntries(STATUS_CLASSES.map((c) => [c.key, 0])) as Record<StatusClass, number>;
  const s: RunSummary = {
    total: run.items.length,
    passed: 0,
    failed: 0,
    errored: 0,
    skipped: 0,
    testsPassed: 0,
    testsFailed: 0,
    testPassRate: null,
    wallMs: run.finishedAt === undefined ? null : run.finishedAt - run.startedAt,
    totalRequestMs: 0,
    avgRequestMs: null,
    byClass
  };
  let timed = 0;
  for (const item of run.items) {
    if (item.status === 'ok') s.passed++;
    else if (item.status === 'failed') s.failed++;
    else if (item.status === 'error') s.errored++;
    else if (item.status === 'skipped') s.skipped++;
    for (const t of item.tests) t.passed ? s.testsPassed++ : s.testsFailed++;
    if (item.timingMs !== undefined) {
      s.totalRequestMs += item.timingMs;
      timed++;
    }
    if (item.code !== undefined) byClass[statusClass(item.code)]++;
  }
  const tests = s.testsPassed + s.testsFailed;
  if (tests > 0) s.testPassRate = s.testsPassed / tests;
  if (timed > 0) s.avgRequestMs = Math.floor(s.totalRequestMs / timed + 0.5);
  return s;
}

// Done and total of the progress figures; the bar fills done / max(1, total).
export function progress(run: CollectionRun): { done: number; total: number; fraction: number } {
  let done = 0;
  let total = 0;
  for (const item of run.items) {
    if (item.status !== 'skipped') total++;
    if (item.status === 'ok' || item.status === 'failed' || item.status === 'error') done++;
  }
  return { done, total, fraction: done / Math.max(1, total) };
}

// Durations of the report and the report view.
export function formatDuration(ms: number): string {
  if (ms < 1000) return `${ms}ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)}s`;
  const minutes = Math.floor(ms / 60000);
  const seconds = Math.round((ms - minutes * 60000) / 1000);
  return `${minutes}m ${seconds}s`;
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

// Failed tests plus one for an error.
export function failureCount(item: RunItem): number {
  return item.tests.filter((t) => !t.passed).length + (item.error ? 1 : 0);
}
