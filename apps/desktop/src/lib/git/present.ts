// How the Source Control section names and orders the changed files of the
// workspace: in workspace terms (requests, environments, folder settings) with
// the names the tree gives them.
export type GitChange = 'added' | 'modified' | 'deleted' | 'renamed' | 'untracked' | 'conflicted';

export interface GitStatusEntry {
  path: string;
  change: GitChange;
}

export interface GitStatus {
  branch: string | null;
  upstream: string | null;
  hasRemote: boolean;
  ahead: number;
  behind: number;
  entries: GitStatusEntry[];
}

export interface GitFieldChange {
  label: string;
  before: string | null;
  after: string | null;
}

export interface GitFileDiff {
  kind: string;
  changes: GitFieldChange[];
  text: string;
}

export type ChangeCategory = 'request' | 'environment' | 'settings' | 'config' | 'folder' | 'file';

export const CATEGORY_ORDER: ChangeCategory[] = ['request', 'environment', 'settings', 'config', 'folder', 'file'];

export const CATEGORY_LABEL: Record<ChangeCategory, string> = {
  request: 'request',
  environment: 'environment',
  settings: 'folder settings',
  config: 'workspace config',
  folder: 'folder',
  file: 'file'
};

export const CHANGE_BADGE: Record<GitChange, { letter: string; title: string }> = {
  added: { letter: 'A', title: 'Added' },
  modified: { letter: 'M', title: 'Modified' },
  deleted: { letter: 'D', title: 'Deleted' },
  renamed: { letter: 'R', title: 'Renamed' },
  untracked: { letter: 'U', title: 'Untracked (new)' },
  conflicted: { letter: '!', title: 'Conflicted — resolve in your git tool' }
};

interface NodeLike {
  type?: string;
  name?: string;
  path?: string;
  nodes?: NodeLike[];
}

export interface WorkspaceLike {
  root: string;
  nodes?: NodeLike[];
  environments?: { name: string }[];
  environmentPaths?: string[];
}

// A workspace path relative to the root, "/" separated, without a leading "/".
export function relativePath(root: string, path: string): string {
  let p = path.startsWith(root) ? path.slice(root.length) : path;
  p = p.replace(/\\/g, '/');
  return p.replace(/^\/+/, '');
}

// Relative path -> the name the workspace shows for it (requests and environments).
export function displayNames(ws: WorkspaceLike): Map<string, string> {
  const names = new Map<string, string>();
  const walk = (nodes: NodeLike[] | undefined) => {
    for (const node of nodes ?? []) {
      if (node.type === 'folder') walk(node.nodes);
      else if (node.path) names.set(relativePath(ws.root, node.path), node.name ?? '');
    }
  };
  walk(ws.nodes);
  (ws.environmentPaths ?? []).forEach((p, i) => {
    const env = ws.environments?.[i];
    if (env) names.set(relativePath(ws.root, p), env.name);
  });
  return names;
}

export function changeCategory(path: string): ChangeCategory {
  if (path.endsWith('/')) return 'folder';
  if (path.endsWith('.request.yaml')) return 'request';
  if (path.startsWith('.env/') && path.endsWith('.env.yaml')) return 'environment';
  if (path === 'settings.yaml' || path.endsWith('/settings.yaml')) return 'settings';
  if (path === 'orvanel.workspace.yaml' || path === '.gitignore' || path.endsWith('.order.yaml')) return 'config';
  return 'file';
}

function lastSegment(path: string): string {
  const parts = path.replace(/\/+$/, '').split('/');
  return parts[parts.length - 1] ?? '';
}

export function changeName(path: string, names: Map<string, string>): string {
  const known = names.get(path);
  if (known !== undefined) return known;
  const category = changeCategory(path);
  if (category === 'request') return lastSegment(path).replace(/\.request\.yaml$/, '');
  if (category === 'environment') return lastSegment(path).replace(/\.env\.yaml$/, '');
  if (category === 'settings') {
    const folder = path.slice(0, path.length - 'settings.yaml'.length).replace(/\/$/, '');
    return folder === '' ? 'Folder settings' : `${lastSegment(folder)} settings`;
  }
  return lastSegment(path) || path;
}

export interface ChangeRow extends GitStatusEntry {
  name: string;
  category: ChangeCategory;
  label: string;
}

// Conflicts first, then by category in display order, then by name in the locale's order.
export function changeRows(entries: GitStatusEntry[], names: Map<string, string>, locale?: string): ChangeRow[] {
  const rows = entries.map((e) => {
    const category = changeCategory(e.path);
    return { ...e, name: changeName(e.path, names), category, label: CATEGORY_LABEL[category] };
  });
  const collator = new Intl.Collator(locale);
  return rows.sort(
    (a, b) =>
      Number(b.change === 'conflicted') - Number(a.change === 'conflicted') ||
      CATEGORY_ORDER.indexOf(a.category) - CATEGORY_ORDER.indexOf(b.category) ||
      collator.compare(a.name, b.name)
  );
}

export function changeSummary(entries: GitStatusEntry[]): string {
  if (entries.length === 0) return 'Working tree clean';
  const counts = new Map<ChangeCategory, number>();
  for (const e of entries) {
    const c = changeCategory(e.path);
    counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  return CATEGORY_ORDER.filter((c) => counts.has(c))
    .map((c) => {
      const n = counts.get(c)!;
      const label = CATEGORY_LABEL[c];
      return `${n} ${n === 1 || c === 'settings' ? label : label + 's'}`;
    })
    .join(' · ');
}

export type DiffLineKind = 'add' | 'del' | 'hunk' | '';

export function diffLineKind(line: string): DiffLineKind {
  if (line.startsWith('+')) return 'add';
  if (line.startsWith('-')) return 'del';
  if (line.startsWith('@@')) return 'hunk';
  return '';
}

export function pullAllowed(status: GitStatus | null, pulling: boolean): boolean {
  return !!status?.upstream && !pulling;
}

export function pushAllowed(status: GitStatus | null, pushing: boolean): boolean {
  return !!status?.hasRemote && (status.ahead > 0 || !status.upstream) && !pushing;
}

export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}
