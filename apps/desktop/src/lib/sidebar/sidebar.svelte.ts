// The sidebar's own view state: section open flags, the tree filter, folder
// open states (with the last expand-all or collapse-all), the request whose
// examples are shown, the drag under way and the last revealed path.
import { errorText, loadExampleMetas } from '$lib/api';
import type { ExampleMeta, TreeNode } from '$lib/types';
import { session } from '$lib/stores/session.svelte';
import { ancestorFolders } from './tree';

class SidebarState {
  envOpen = $state(true);
  treeOpen = $state(true);
  filterVisible = $state(false);
  query = $state('');
  // Folder open states by path; folders without one take `defaultOpen`
  // (the open flag of the last expand signal, open when there was none).
  open = $state<Record<string, boolean>>({});
  defaultOpen = $state(true);
  examplesShown = $state<Record<string, boolean>>({});
  examples = $state<Record<string, ExampleMeta[]>>({});
  exampleErrors = $state<Record<string, string>>({});
  // A reveal asks the tree to scroll the row of `path` into view.
  reveal = $state<{ seq: number; path: string } | null>(null);
  lastRevealed: string | null = null;
  dragPath = $state<string | null>(null);
  dropPath = $state<string | null>(null);
  rootHover = $state(false);
  gitAvailable = $state(false);
  // Bumped to focus the filter input when it shows.
  filterFocus = $state(0);
}

export const sidebar = new SidebarState();

let revealSeq = 0;

// Ctrl/Cmd+F: shows or hides the tree filter (nothing without a workspace).
export function toggleFilter(hasWorkspace: boolean = session.workspace !== null): void {
  if (!hasWorkspace) return;
  if (sidebar.filterVisible) hideFilter();
  else {
    sidebar.filterVisible = true;
    sidebar.treeOpen = true;
    sidebar.filterFocus++;
  }
}

export function hideFilter(): void {
  sidebar.filterVisible = false;
  sidebar.query = '';
}

export function setAllFolders(open: boolean): void {
  sidebar.open = {};
  sidebar.defaultOpen = open;
  if (open) sidebar.treeOpen = true;
}

export function toggleFolder(path: string, currentlyOpen: boolean): void {
  sidebar.open[path] = !currentlyOpen;
}

// Opens the tree section and every folder above `path`, and asks for the row to be scrolled into view.
export function revealPath(nodes: TreeNode[], path: string): void {
  sidebar.lastRevealed = path;
  sidebar.treeOpen = true;
  for (const f of ancestorFolders(nodes, path)) sidebar.open[f] = true;
  sidebar.reveal = { seq: ++revealSeq, path };
}

// Shows or hides a request's examples, loading them when shown.
export function toggleExamples(id: string, path: string, hasExamples: boolean): void {
  examplePaths.set(id, path);
  const shown = !sidebar.examplesShown[id];
  sidebar.examplesShown[id] = shown;
  if (shown) void refreshExamples(id, path, hasExamples);
}

export async function refreshExamples(id: string, path: string, hasExamples: boolean): Promise<void> {
  if (!hasExamples) {
    sidebar.examples[id] = [];
    delete sidebar.exampleErrors[id];
    return;
  }
  let list: ExampleMeta[] = [];
  let error: string | null = null;
  try {
    const answer = (await loadExampleMetas(path)) as ExampleMeta[] | { examples?: ExampleMeta[] } | null;
    list = Array.isArray(answer) ? answer : (answer?.examples ?? []);
  } catch (failure) {
    error = errorText(failure);
  }
  // Dropped when the row was collapsed meanwhile or now stands for another file.
  if (!sidebar.examplesShown[id] || examplePaths.get(id) !== path) return;
  sidebar.examples[id] = list;
  if (error === null) delete sidebar.exampleErrors[id];
  else sidebar.exampleErrors[id] = error;
}

// The file each request id stood for when its examples were last asked for.
export const examplePaths = new Map<string, string>();

// After a reload: the shown examples lists are read again (for the request
// that now has that id, at its current path).
export function refreshShownExamples(nodes: TreeNode[]): void {
  const shown = Object.keys(sidebar.examplesShown).filter((id) => sidebar.examplesShown[id]);
  if (shown.length === 0) return;
  const wanted = new Set(shown);
  const walk = (list: TreeNode[]) => {
    for (const n of list) {
      if (n.type === 'folder') walk(n.nodes);
      else if (wanted.has(n.id)) {
        examplePaths.set(n.id, n.path);
        void refreshExamples(n.id, n.path, n.hasExamples);
      }
    }
  };
  walk(nodes);
}
