// The import wizard's rules that need no page: names of paths, the chosen-file
// list, the steps, and the texts of the summary, progress and results.

export interface ImportResult {
  name: string;
  requests: number;
  folders: number;
  variables: number;
  environments: number;
  warnings: string[];
}

export interface ImportReport {
  kind: string;
  report: ImportResult;
}

export interface ImportProgress {
  path: string;
  done: number;
  total: number;
}

export type FileOutcome = { file: string; kind: string; report: ImportResult } | { file: string; error: string };

// The part after the last "/" or "\" once trailing separators are gone (the whole path without one).
export function baseName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut < 0 ? trimmed : trimmed.slice(cut + 1);
}

// Appends the trimmed, non-empty paths not listed yet, keeping the list's order.
export function addPaths(files: readonly string[], paths: readonly string[]): string[] {
  const out = [...files];
  for (const raw of paths) {
    const p = raw.trim();
    if (p !== '' && !out.includes(p)) out.push(p);
  }
  return out;
}

export function stepNames(needsDestination: boolean): string[] {
  return needsDestination ? ['Files', 'Destination', 'Import'] : ['Files', 'Import'];
}

export function stepValid(name: string, files: readonly string[], destination: string): boolean {
  if (name === 'Files') return files.length > 0;
  if (name === 'Destination') return destination.trim() !== '';
  return true;
}

export function isEnvironmentKind(kind: string): boolean {
  return kind === 'environment' || kind === 'opencollection-environment';
}

export function filesSummary(n: number): string {
  return n === 1 ? '1 file (auto-detected)' : `${n} files (auto-detected)`;
}

export function countsLine(kind: string, r: ImportResult): string {
  if (isEnvironmentKind(kind)) return `${r.variables} variables`;
  const base = `${r.requests} requests · ${r.folders} folders · ${r.variables} variables`;
  return r.environments > 0 ? `${base} · ${r.environments} environments` : base;
}

export function progressLine(progress: ImportProgress | null, locale?: string): string {
  if (!progress) return 'Importing…';
  const f = new Intl.NumberFormat(locale);
  return `${f.format(progress.done)} / ${f.format(progress.total)} requests`;
}

// The fill of the header's bar: done over the larger of total and 1, or none (running).
export function progressFill(progress: ImportProgress | null): number | null {
  return progress ? progress.done / Math.max(progress.total, 1) : null;
}

// A folder that holds no manifest: the core's refusal of open_workspace.
export function notAWorkspace(text: string): boolean {
  return text.includes('not a Orvanel workspace');
}
