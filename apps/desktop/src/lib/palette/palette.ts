// The command palette's entries, its matching and the selection keys.
import type { ThemePref } from '$lib/theme';
import { THEME_LABELS, nextThemePref } from '$lib/theme';

export interface PaletteItem {
  id: string;
  title: string;
  subtitle?: string;
  section?: string;
  run: () => unknown;
}

export const PALETTE_LIMIT = 60;

// The items kept for a query, at most 60, in list order.
export function matchItems(items: PaletteItem[], query: string): PaletteItem[] {
  const q = query.trim().toLowerCase();
  const kept = q === '' ? items : items.filter((i) => `${i.title} ${i.subtitle ?? ''}`.toLowerCase().includes(q));
  return kept.slice(0, PALETTE_LIMIT);
}

// The selection after a key in the input; `null` for a key the list does not take.
export function moveSelection(key: string, index: number, count: number): number | null {
  if (key === 'ArrowDown') return Math.max(0, Math.min(index + 1, count - 1));
  if (key === 'ArrowUp') return Math.max(index - 1, 0);
  return null;
}

// A selection past the shown rows goes back to the first.
export const keepSelection = (index: number, count: number) => (index < count ? index : 0);

// What the palette lists a request by.
interface TreeRequest {
  type: 'request';
  name: string;
  method: string;
  path: string;
}
interface TreeFolder {
  type: 'folder';
  name: string;
  nodes: TreeNodeLike[];
}
export type TreeNodeLike = TreeRequest | TreeFolder | { type: string; [k: string]: unknown };

// One entry per request, depth first in tree order.
export function requestItems(nodes: TreeNodeLike[], open: (path: string) => unknown): PaletteItem[] {
  const out: PaletteItem[] = [];
  const walk = (list: TreeNodeLike[], folders: string[]) => {
    for (const n of list) {
      if (n.type === 'folder') walk((n as TreeFolder).nodes ?? [], [...folders, (n as TreeFolder).name]);
      else if (n.type === 'request') {
        const r = n as TreeRequest;
        out.push({
          id: 'r:' + r.path,
          title: r.name,
          subtitle: folders.length ? `${r.method} · ${folders.join(' / ')}` : r.method,
          section: 'Request',
          run: () => open(r.path)
        });
      }
    }
  };
  walk(nodes, []);
  return out;
}

// What the page's actions run with, read when the palette is built.
export interface PaletteContext {
  historyPaused: boolean;
  themePref: ThemePref;
  docsUrl: string;
  send(): void;
  save(): void;
  newTab(protocol: 'http' | 'ws' | 'sse' | 'grpc' | 'mcp'): void;
  importCurl(): void;
  toggleHistory(): void;
  clearHistory(): void;
  cookies(): void;
  cycleTheme(): void;
  settings(): void;
  certificates(): void;
  openFolder(): void;
  closeFolder(): void;
  newFolder(): void;
  newRequest(): void;
  newEnvironment(): void;
  docs(): void;
}

export function actionItems(c: PaletteContext): PaletteItem[] {
  const next = nextThemePref(c.themePref);
  const a = (id: string, title: string, run: () => unknown, subtitle?: string): PaletteItem => ({
    id,
    title,
    subtitle,
    section: 'Action',
    run
  });
  return [
    a('a:send', 'Send request', c.send),
    a('a:save', 'Save request', c.save),
    a('a:newtab', 'New tab', () => c.newTab('http')),
    a('a:newws', 'New WebSocket request', () => c.newTab('ws')),
    a('a:newsse', 'New SSE request', () => c.newTab('sse')),
    a('a:newgrpc', 'New gRPC request', () => c.newTab('grpc')),
    a('a:newmcp', 'New MCP request', () => c.newTab('mcp')),
    a('a:curl', 'Import from cURL', c.importCurl),
    a('a:histtoggle', c.historyPaused ? 'Resume history recording' : 'Pause history recording', c.toggleHistory),
    a('a:histclear', 'Clear history', c.clearHistory),
    a('a:cookies', 'Manage cookies', c.cookies),
    a(
      'a:theme',
      'Switch theme to ' + THEME_LABELS[next].toLowerCase(),
      c.cycleTheme,
      c.themePref === 'auto' ? 'Currently auto (following the system)' : 'Currently ' + c.themePref
    ),
    a('a:settings', 'Settings', c.settings),
    a('a:certs', 'Certificates', c.certificates, 'Client certificates, registered per host'),
    a('a:openfolder', 'Open folder', c.openFolder),
    a('a:closefolder', 'Close folder', c.closeFolder),
    a('a:newfolder', 'New folder', c.newFolder),
    a('a:newreq', 'New request', c.newRequest),
    a('a:newenv', 'New environment', c.newEnvironment),
    a('a:docs', 'Documentation', c.docs, c.docsUrl)
  ];
}
