import { describe, expect, it, vi } from 'vitest';
import { actionItems, keepSelection, matchItems, moveSelection, requestItems, type PaletteContext } from './palette';
import { shortcutFor } from './shortcuts';

function context(over: Partial<PaletteContext> = {}): PaletteContext {
  const c: Record<string, unknown> = { historyPaused: false, themePref: 'dark', docsUrl: 'https://docs.example' };
  for (const k of ['send', 'save', 'newTab', 'importCurl', 'toggleHistory', 'clearHistory', 'cookies', 'cycleTheme',
    'settings', 'certificates', 'openFolder', 'closeFolder', 'newFolder', 'newRequest', 'newEnvironment', 'docs'])
    c[k] = vi.fn();
  return { ...(c as unknown as PaletteContext), ...over };
}

const tree = [
  { type: 'request', name: 'List pets', method: 'GET', path: '/w/list.yaml' },
  {
    type: 'folder',
    name: 'Orders',
    nodes: [
      { type: 'request', name: 'Create order', method: 'POST', path: '/w/o/create.yaml' },
      { type: 'folder', name: 'Postal', nodes: [{ type: 'request', name: 'Track', method: 'GET', path: '/w/o/p/t.yaml' }] }
    ]
  },
  { type: 'request', name: 'Ping', method: 'HEAD', path: '/w/ping.yaml' }
];

describe('palette items', () => {
  it('lists the twenty actions in order, then the requests depth first', () => {
    const open = vi.fn();
    const items = [...actionItems(context()), ...requestItems(tree, open)];
    expect(items.slice(0, 20).map((i) => i.id)).toEqual([
      'a:send', 'a:save', 'a:newtab', 'a:newws', 'a:newsse', 'a:newgrpc', 'a:newmcp', 'a:curl', 'a:histtoggle',
      'a:histclear', 'a:cookies', 'a:theme', 'a:settings', 'a:certs', 'a:openfolder', 'a:closefolder', 'a:newfolder',
      'a:newreq', 'a:newenv', 'a:docs'
    ]);
    expect(items.slice(20).map((i) => [i.id, i.title, i.subtitle, i.section])).toEqual([
      ['r:/w/list.yaml', 'List pets', 'GET', 'Request'],
      ['r:/w/o/create.yaml', 'Create order', 'POST · Orders', 'Request'],
      ['r:/w/o/p/t.yaml', 'Track', 'GET · Orders / Postal', 'Request'],
      ['r:/w/ping.yaml', 'Ping', 'HEAD', 'Request']
    ]);
    items[22].run();
    expect(open).toHaveBeenCalledWith('/w/o/p/t.yaml');
  });

  it.each([
    ['dark', false, 'Switch theme to light', 'Currently dark', 'Pause history recording'],
    ['light', true, 'Switch theme to auto', 'Currently light', 'Resume history recording'],
    ['auto', false, 'Switch theme to dark', 'Currently auto (following the system)', 'Pause history recording']
  ] as const)('theme %s, history paused %s', (themePref, historyPaused, title, subtitle, hist) => {
    const items = actionItems(context({ themePref, historyPaused }));
    const theme = items.find((i) => i.id === 'a:theme')!;
    expect([theme.title, theme.subtitle]).toEqual([title, subtitle]);
    expect(items.find((i) => i.id === 'a:histtoggle')!.title).toBe(hist);
  });

  it('matches title and subtitle as one lower-cased text, in list order', () => {
    const items = [...actionItems(context()), ...requestItems(tree, () => {})];
    expect(matchItems(items, '  POST ').map((i) => i.id)).toEqual(['r:/w/o/create.yaml', 'r:/w/o/p/t.yaml']);
    expect(matchItems(items, 'per host').map((i) => i.id)).toEqual(['a:certs']);
    expect(matchItems(items, 'docs.example').map((i) => i.id)).toEqual(['a:docs']);
    expect(matchItems(items, 'nothing like it')).toEqual([]);
  });

  it('shows at most 60 items', () => {
    const many = Array.from({ length: 200 }, (_, i) => ({ type: 'request', name: `R${i}`, method: 'GET', path: `/w/${i}` }));
    const shown = matchItems([...actionItems(context()), ...requestItems(many, () => {})], '');
    expect(shown).toHaveLength(60);
    expect(shown.filter((i) => i.section === 'Action')).toHaveLength(20);
    expect(shown[59].id).toBe('r:/w/39');
  });

  it('moves the selection within the list', () => {
    expect(moveSelection('ArrowDown', 0, 5)).toBe(1);
    expect(moveSelection('ArrowDown', 4, 5)).toBe(4);
    expect(moveSelection('ArrowUp', 0, 5)).toBe(0);
    expect(moveSelection('ArrowUp', 3, 5)).toBe(2);
    expect(moveSelection('ArrowDown', 0, 0)).toBe(0);
    expect(moveSelection('a', 0, 5)).toBe(null);
    expect(keepSelection(4, 3)).toBe(0);
    expect(keepSelection(2, 3)).toBe(2);
  });
});

describe('shortcuts', () => {
  const press = (key: string, mod: 'ctrl' | 'meta' | null = 'ctrl') => ({ key, ctrlKey: mod === 'ctrl', metaKey: mod === 'meta' });
  const linux = { mac: false, inCodeEditor: false };
  const mac = { mac: true, inCodeEditor: false };

  it.each([
    ['Enter', 'send'], ['s', 'save'], ['S', 'save'], ['t', 'newTab'], ['o', 'openFolder'], ['w', 'closeTab'],
    [',', 'settings'], ['l', 'focusAddress'], ['K', 'palette'], ['f', 'filter'], ['x', null]
  ])('Ctrl+%s → %s', (key, action) => {
    expect(shortcutFor(press(key), linux)).toBe(action);
    expect(shortcutFor(press(key, 'meta'), linux)).toBe(action);
  });

  it('needs Ctrl or Cmd', () => {
    expect(shortcutFor(press('s', null), linux)).toBe(null);
  });

  it('leaves O, W and comma to the native menu on macOS', () => {
    for (const key of ['o', 'w', ',']) expect(shortcutFor(press(key, 'meta'), mac)).toBe(null);
    expect(shortcutFor(press('k', 'meta'), mac)).toBe('palette');
  });

  it('leaves F to the code editor it comes from', () => {
    expect(shortcutFor(press('f'), { mac: false, inCodeEditor: true })).toBe(null);
    expect(shortcutFor(press('s'), { mac: false, inCodeEditor: true })).toBe('save');
  });
});
