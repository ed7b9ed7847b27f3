// Lookups in a workspace's tree of folders and requests. A folder is found at
// its path as workspace roots are compared (trailing separators aside); the
// folders above a path are those it lies below, either separator read as "/".
import { isBelow, sameRoot } from '$lib/defaults';

export interface NodeLike {
  type: string;
  path: string;
  nodes?: NodeLike[];
}

type Folder<N> = N & { type: 'folder'; nodes: N[] };
const isFolder = <N extends NodeLike>(n: N): n is Folder<N> => n.type === 'folder';

// The folders from the outermost down to the one at `path`, or null when no
// folder of the tree has that path.
export function folderChain<N extends NodeLike>(nodes: readonly N[], path: string): Folder<N>[] | null {
  for (const n of nodes) {
    if (!isFolder(n)) continue;
    if (sameRoot(n.path, path)) return [n];
    const inner = folderChain(n.nodes ?? [], path);
    if (inner) return [n, ...inner];
  }
  return null;
}

export function findFolder<N extends NodeLike>(nodes: readonly N[], path: string): Folder<N> | undefined {
  return folderChain(nodes, path)?.at(-1);
}

// The folders that `path` lies below, outermost first.
export function foldersAbove<N extends NodeLike>(nodes: readonly N[], path: string, out: Folder<N>[] = []): Folder<N>[] {
  for (const n of nodes) {
    if (!isFolder(n) || !isBelow(path, n.path)) continue;
    out.push(n);
    foldersAbove(n.nodes ?? [], path, out);
  }
  return out;
}

// The tree's folders and requests, flattened (depth first).
export function allNodes<N extends NodeLike>(nodes: readonly N[], out: N[] = []): N[] {
  for (const n of nodes) {
    out.push(n);
    if (isFolder(n)) allNodes(n.nodes ?? [], out);
  }
  return out;
}

export function findRequestNode<N extends NodeLike>(nodes: readonly N[], path: string): N | undefined {
  return allNodes(nodes).find((n) => n.type === 'request' && n.path === path);
}
