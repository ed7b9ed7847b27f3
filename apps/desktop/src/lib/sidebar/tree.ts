// The request tree's pure parts: filtering, flattening into the rows on
// screen, badges, and the folders above a path.
import type { ExampleMeta, TreeFolderNode, TreeNode, TreeRequestNode } from '$lib/types';
import { foldersAbove } from '$lib/workspaceTree';

export const ROW_HEIGHT = 28;

// The badge of a request: its method for HTTP, else the protocol in capitals.
export function badgeText(node: TreeRequestNode): string {
  return node.protocol === 'http' || !node.protocol ? node.method.toUpperCase() : node.protocol.toUpperCase();
}

const protocolWord = (node: TreeRequestNode) => (node.protocol === 'http' || !node.protocol ? node.method : node.protocol);

export const effectiveQuery = (text: string) => text.trim().toLowerCase();

// The nodes that stay for the effective query `q` (empty: all of them).
export function filterNodes(nodes: TreeNode[], q: string): TreeNode[] {
  if (q === '') return nodes;
  const out: TreeNode[] = [];
  for (const n of nodes) {
    if (n.type === 'request') {
      if (`${protocolWord(n)} ${n.name}`.toLowerCase().includes(q)) out.push(n);
    } else if (n.name.toLowerCase().includes(q)) out.push(n);
    else {
      const kept = filterNodes(n.nodes, q);
      if (kept.length > 0) out.push({ ...n, nodes: kept });
    }
  }
  return out;
}

export type TreeRow =
  | { kind: 'folder'; node: TreeFolderNode; depth: number; open: boolean }
  | { kind: 'request'; node: TreeRequestNode; depth: number; examplesShown: boolean }
  | { kind: 'example'; node: TreeRequestNode; example: ExampleMeta; depth: number }
  // In place of the examples, when their file could not be read.
  | { kind: 'examplesFailed'; node: TreeRequestNode; error: string; depth: number };

export interface FlattenState {
  // Folder open states by path; a folder without one takes `defaultOpen`.
  open: Record<string, boolean>;
  defaultOpen: boolean;
  // Every folder shown open (a filter is active).
  forceOpen: boolean;
  // Requests whose examples are shown, by id, with their loaded lists.
  examplesShown: Record<string, boolean>;
  examples: Record<string, ExampleMeta[]>;
  // Why a request's examples could not be read, by id.
  exampleErrors?: Record<string, string>;
}

export function isFolderOpen(path: string, s: Pick<FlattenState, 'open' | 'defaultOpen' | 'forceOpen'>): boolean {
  return s.forceOpen || (s.open[path] ?? s.defaultOpen);
}

// The rows of the tree in display order; children only below open folders.
export function flattenTree(nodes: TreeNode[], s: FlattenState, depth = 1, out: TreeRow[] = []): TreeRow[] {
  for (const n of nodes) {
    if (n.type === 'folder') {
      const open = isFolderOpen(n.path, s);
      out.push({ kind: 'folder', node: n, depth, open });
      if (open) flattenTree(n.nodes, s, depth + 1, out);
    } else {
      const shown = !!s.examplesShown[n.id] && n.hasExamples;
      out.push({ kind: 'request', node: n, depth, examplesShown: shown });
      const error = shown ? s.exampleErrors?.[n.id] : undefined;
      if (error !== undefined) out.push({ kind: 'examplesFailed', node: n, error, depth });
      else if (shown) for (const example of s.examples[n.id] ?? []) out.push({ kind: 'example', node: n, example, depth });
    }
  }
  return out;
}

export function rowKey(r: TreeRow): string {
  if (r.kind === 'folder') return 'f:' + r.node.path;
  if (r.kind === 'request') return 'r:' + r.node.id;
  if (r.kind === 'example') return `e:${r.node.id}:${r.example.id}`;
  return 'x:' + r.node.id;
}

// The row's own path (the rows under a request have none).
export const rowPath = (r: TreeRow): string | null => (r.kind === 'folder' || r.kind === 'request' ? r.node.path : null);

// The row's level for assistive technology: from 1 at the top of the tree; a
// request's examples (or the failure to list them) one below it.
export const rowLevel = (r: TreeRow): number => (r.kind === 'example' || r.kind === 'examplesFailed' ? r.depth + 1 : r.depth);

// Indentation in pixels: depth × 12 + 8, folders 9 less, examples 12 more than their request.
export function rowIndent(r: TreeRow): number {
  const base = r.depth * 12 + 8;
  if (r.kind === 'folder') return base - 9;
  if (r.kind === 'example' || r.kind === 'examplesFailed') return base + 12;
  return base;
}

// The paths of the folders of the tree that are proper ancestors of `path`.
export function ancestorFolders(nodes: TreeNode[], path: string): string[] {
  return foldersAbove(nodes, path).map((f) => f.path);
}

// The first and last row index to render for a scroll position, with some rows to spare.
export function visibleRange(scrollTop: number, height: number, count: number, overscan = 8): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + height) / ROW_HEIGHT) + overscan);
  return [first, Math.max(first, last)];
}

// The scroll position that brings row `index` into view with the least movement.
export function scrollToShow(index: number, scrollTop: number, height: number): number {
  const top = index * ROW_HEIGHT;
  const bottom = top + ROW_HEIGHT;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + height) return Math.max(0, bottom - height);
  return scrollTop;
}

