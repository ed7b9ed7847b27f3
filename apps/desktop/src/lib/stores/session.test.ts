import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answers, calls } from '$lib/testing/scriptedTransport';

vi.mock('$lib/transport', () => import('$lib/testing/scriptedTransport'));

class MemoryStorage {
  map = new Map<string, string>();
  getItem(k: string) { return this.map.has(k) ? this.map.get(k)! : null; }
  setItem(k: string, v: string) { this.map.set(k, String(v)); }
  removeItem(k: string) { this.map.delete(k); }
  clear() { this.map.clear(); }
}
const storage = new MemoryStorage();
(globalThis as { localStorage?: unknown }).localStorage = storage;

import type { LoadedWorkspace, StoredRequest } from '$lib/types';
import { newKeyValue, newTlsConfig } from '$lib/defaults';
import { editor, editorCanonicalText } from './editor.svelte';
import { page } from './page.svelte';
import {
  activate, closeAllWithoutAsking, closeTab, closeWithoutAsking, hasUnsaved, moveTab, newTab, openFolder, openRequest, openStored,
  parseStoredTabs, renameInactiveRequest, setInflight, storedTabsValue, tabs, movedPath
} from './tabs.svelte';
import { refreshExamples, sidebar, toggleExamples } from '$lib/sidebar/sidebar.svelte';
import { itemAction, parseRecents, recentAge, restoreEnvId, session, withRecent, openWorkspace } from './session.svelte';

const stored = (name: string, over: Partial<StoredRequest> = {}): StoredRequest => ({
  id: 'id-' + name, name, protocol: 'http', method: 'GET', url: 'http://h/' + name, headers: [], query: [],
  body: { kind: 'none' }, variables: [], auth: { type: 'inherit' }, tls: newTlsConfig(), preScript: '', postScript: '', ...over
});

const ws = (root: string, envs: string[] = []): LoadedWorkspace => ({
  root, name: root.split('/').pop()!, globals: [], nodes: [],
  environments: envs.map((id) => ({ id, name: 'E' + id, color: '', variables: [] })),
  environmentPaths: envs.map((id) => `${root}/.env/${id}.yaml`), rootSettings: null, missingSecrets: null
});

beforeEach(() => {
  closeAllWithoutAsking();
  storage.clear();
  calls.length = 0;
  answers.clear();
  page.prompt = null;
  page.notices = [];
  session.workspace = null;
});

describe('tabs', () => {
  it('requests asked for together open in the order asked for, whichever is read first', async () => {
    // The first file is read last, the last one first.
    const delays: Record<string, number> = { '/w/one.yaml': 30, '/w/two.yaml': 15, '/w/three.yaml': 0 };
    answers.set('load_request', (a) => {
      const path = String(a.path);
      return new Promise((r) => setTimeout(() => r(stored(path.slice(3, -5))), delays[path]));
    });
    const opened = await Promise.all(['one', 'two', 'three'].map((n) => openRequest(`/w/${n}.yaml`, true)));
    expect(opened).toEqual([true, true, true]);
    expect(tabs.list.map((t) => t.title)).toEqual(['one', 'two', 'three']);
    expect(tabs.list.find((t) => t.id === tabs.activeId)?.title).toBe('three');
    // A failed read does not hold up the ones after it.
    answers.set('load_request', (a) => (String(a.path).includes('bad') ? Promise.reject(new Error('gone')) : stored('four')));
    expect(await Promise.all([openRequest('/w/bad.yaml', true), openRequest('/w/four.yaml', true)])).toEqual([false, true]);
    expect(tabs.list.map((t) => t.title)).toEqual(['one', 'two', 'three', 'four']);
  });

  it('closing the active tab activates the one before it, or the new first', () => {
    const ids = ['a', 'b', 'c', 'd'].map((n) => openStored(`/w/${n}.yaml`, stored(n)));
    activate(ids[2]);
    closeWithoutAsking(ids[2]);
    expect(tabs.activeId).toBe(ids[1]);
    expect(editor.requestName).toBe('b');
    activate(ids[0]);
    closeWithoutAsking(ids[0]);
    expect(tabs.activeId).toBe(ids[1]);
    expect(tabs.list.map((t) => t.title)).toEqual(['b', 'd']);
  });

  it('keeps edits across switching and marks the left tab dirty', () => {
    const a = openStored('/w/a.yaml', stored('a'));
    editor.req.url = 'http://h/changed';
    const b = openStored('/w/b.yaml', stored('b'));
    expect(tabs.list[0].dirty).toBe(true);
    expect(hasUnsaved(tabs.list[1])).toBe(false);
    activate(a);
    expect(editor.req.url).toBe('http://h/changed');
    expect(hasUnsaved(tabs.list[0])).toBe(true);
    activate(b);
    expect(hasUnsaved(tabs.list[1])).toBe(false);
  });

  it('a fetched OAuth2 token is no edit, a blank row neither', () => {
    openStored('/w/a.yaml', stored('a', {
      auth: { type: 'oauth2', grant: 'clientCredentials', authUrl: '', tokenUrl: 't', clientId: 'c', clientSecret: '', scope: '', redirectPort: 0, usePkce: false, accessToken: '' }
    }));
    const before = editorCanonicalText();
    if (editor.req.auth.type === 'oauth2') editor.req.auth.accessToken = 'fetched';
    editor.req.headers.push(newKeyValue());
    expect(editorCanonicalText()).toBe(before);
    editor.requestName = 'other';
    expect(editorCanonicalText()).not.toBe(before);
  });

  it('loads the address and stored query rows joined, blank rows added', () => {
    openStored('/w/a.yaml', stored('a', { url: 'http://h/p?x=1', query: [{ key: 'y', value: '2', enabled: true }], method: 'POST' }));
    expect(editor.req.url).toBe('http://h/p?x=1&y=2');
    expect(editor.req.query.map((r) => r.key)).toEqual(['x', 'y', '']);
    expect(editor.req.headers).toEqual([newKeyValue()]);
    expect(editor.reqTab).toBe('body');
    expect(editor.grpc.metadata).toEqual([newKeyValue()]);
  });

  it('reorders by dropping on a target', () => {
    const ids = ['a', 'b', 'c'].map((n) => newTab('http'));
    moveTab(ids[0], ids[2]);
    expect(tabs.list.map((t) => t.id)).toEqual([ids[1], ids[2], ids[0]]);
    moveTab(ids[0], ids[1]);
    expect(tabs.list.map((t) => t.id)).toEqual([ids[0], ids[1], ids[2]]);
  });

  it('closing with unsaved changes asks; closing all cancels a send in flight', async () => {
    const a = openStored('/w/a.yaml', stored('a'));
    editor.req.method = 'PUT';
    closeTab(a);
    expect(page.prompt?.message).toBe('“a” has unsaved changes.');
    await page.prompt!.run('');
    expect(tabs.list).toEqual([]);
    const b = openStored('/w/b.yaml', stored('b'));
    setInflight(b, 'req-1');
    closeAllWithoutAsking();
    expect(calls).toContainEqual(['cancel_request', { requestId: 'req-1' }]);
  });

  it('renaming an inactive tab keeps it clean and shows the new name', () => {
    const a = openStored('/w/a.yaml', stored('a'));
    openStored('/w/b.yaml', stored('b'));
    renameInactiveRequest('/w/a.yaml', '/w/a2.yaml', 'a2');
    activate(a);
    expect(editor.activePath).toBe('/w/a2.yaml');
    expect(editor.requestName).toBe('a2');
    expect(hasUnsaved(tabs.list[0])).toBe(false);
  });

  it('stores only tabs with a path, in strip order, with the active one', () => {
    openStored('/w/a.yaml', stored('a'));
    newTab();
    expect(storedTabsValue()).toEqual({ tabs: [{ type: 'request', path: '/w/a.yaml' }], active: null });
    expect(parseStoredTabs('{nope')).toBeNull();
    expect(parseStoredTabs('{"tabs":[{"type":"x","path":"p"},{"type":"env","path":""},{"type":"folder","path":"/w"}],"active":5}')).toEqual({
      tabs: [{ type: 'folder', path: '/w' }], active: null
    });
  });

  it('moves paths of a file and of everything below a folder', () => {
    expect(movedPath('/w/a/b.yaml', '/w/a', '/w/z')).toBe('/w/z/b.yaml');
    expect(movedPath('/w/ab/b.yaml', '/w/a', '/w/z')).toBe('/w/ab/b.yaml');
    expect(movedPath('/w/a', '/w/a', '/w/z')).toBe('/w/z');
  });
});

describe('session rules', () => {
  it('restores the stored environment, else the current, else the first', () => {
    const w = ws('/w', ['a', 'b']);
    expect(restoreEnvId(w, null, null)).toBe('a');
    expect(restoreEnvId(w, 'b', null)).toBe('b');
    expect(restoreEnvId(w, 'b', '')).toBeNull();
    expect(restoreEnvId(w, 'b', 'gone')).toBe('b');
    expect(restoreEnvId(w, 'gone', 'gone')).toBe('a');
    expect(restoreEnvId(ws('/x'), 'a', 'a')).toBeNull();
  });

  it('keeps ten recents, newest first, one per root', () => {
    let list = parseRecents('[{"root":""},{"root":"/r","name":"r","openedAt":1},7]');
    expect(list).toEqual([{ root: '/r', name: 'r', openedAt: 1 }]);
    for (let i = 0; i < 11; i++) list = withRecent(list, `/w${i}`, `w${i}`, i);
    list = withRecent(list, '/w5/', 'again', 99);
    expect(list.length).toBe(10);
    expect(list[0]).toEqual({ root: '/w5/', name: 'again', openedAt: 99 });
    expect(list.some((r) => r.root === '/w5')).toBe(false);
    expect(parseRecents('not json')).toEqual([]);
  });

  it('reads ages in whole units', () => {
    expect(recentAge(1000, 1059)).toBe('59s');
    expect(recentAge(0, 3600)).toBe('1h');
    expect(recentAge(0, 2 * 86400)).toBe('2d');
    expect(recentAge(100, 50)).toBe('0s');
  });

  it('offers to create a workspace, and cancelling brings back the one before', async () => {
    answers.set('open_workspace', ({ root }) => {
      if (root === '/a') return ws('/a', ['e1']);
      throw new Error('not a Orvanel workspace (no orvanel.workspace.yaml): /tmp/plain');
    });
    await openWorkspace('/a');
    expect(session.workspace?.root).toBe('/a');
    expect(session.activeEnvId).toBe('e1');
    expect(storage.getItem('orvanel:lastEnv:/a')).toBe('e1');
    await openWorkspace('/tmp/plain/');
    expect(page.prompt?.title).toBe('Not an Orvanel workspace');
    expect(page.prompt?.message).toContain('“plain” isn');
    expect(session.workspace).toBeNull();
    page.prompt!.onCancel!();
    await vi.waitFor(() => expect(session.workspace?.root).toBe('/a'), { timeout: 10_000 });
    expect(calls.filter(([n]) => n === 'set_active_workspace').at(-1)).toEqual(['set_active_workspace', { root: '/a', environment: 'Ee1' }]);
  });
});

describe('a deleted folder', () => {
  it('is said to be gone and dropped from the recents, with no offer to create it', async () => {
    session.recents = parseRecents(JSON.stringify([{ root: '/gone', name: 'Gone', openedAt: 1 }]));
    expect(session.recents.length).toBe(1);
    answers.set('open_workspace', () => {
      throw 'not a Orvanel workspace (no orvanel.workspace.yaml): /gone';
    });
    answers.set('folder_exists', () => false);
    await openWorkspace('/gone');
    expect(page.prompt).toBeNull();
    expect(page.notices.at(-1)?.msg).toBe('Open failed: the folder “/gone” no longer exists');
    expect(session.recents.map((r) => r.root)).toEqual([]);
    expect(calls.some(([n]) => n === 'create_workspace')).toBe(false);
  });
});

describe('item actions', () => {
  async function openA() {
    answers.set('open_workspace', () => ws('/a', []));
    await openWorkspace('/a');
  }

  it('renaming the request in the editor saves its edits under the new name and path', async () => {
    await openA();
    openStored('/a/old.request.yaml', stored('old'));
    editor.req.url = 'http://h/edited';
    answers.set('rename_request', () => '/a/new.request.yaml');
    answers.set('save_request', ({ path }) => path);
    await itemAction({ kind: 'rename', target: 'request', path: '/a/old.request.yaml', current: 'old' });
    await page.prompt!.run('new');
    const save = calls.find(([n]) => n === 'save_request')!;
    expect(save[1].path).toBe('/a/new.request.yaml');
    expect((save[1].request as StoredRequest).name).toBe('new');
    expect((save[1].request as StoredRequest).url).toBe('http://h/edited');
    expect(editor.activePath).toBe('/a/new.request.yaml');
    expect(hasUnsaved(tabs.list[0])).toBe(false);
    expect(page.statusMessage).toBe('Saved');
  });

  it('a delete closes the tabs of the file and below the folder, without asking', async () => {
    await openA();
    openStored('/a/dir/x.request.yaml', stored('x'));
    editor.req.url = 'changed';
    openStored('/a/y.request.yaml', stored('y'));
    await itemAction({ kind: 'delete', path: '/a/dir', label: 'dir' });
    expect(page.prompt?.title).toBe('Delete “dir”?');
    expect(page.prompt?.message).toBe('This cannot be undone.');
    await page.prompt!.run('');
    expect(tabs.list.map((t) => t.title)).toEqual(['y']);
    await itemAction({ kind: 'delete', path: '/a/.env/e.yaml', label: 'E', isEnv: true });
    expect(page.prompt?.message).toBe('Any secret values will be removed from secure storage.');
  });

  it('a move makes the tabs below a moved folder follow it; a failure is a notice', async () => {
    await openA();
    openStored('/a/dir/x.request.yaml', stored('x'));
    answers.set('move_item', () => '/a/other/dir');
    await itemAction({ kind: 'move', srcPath: '/a/dir', targetPath: '/a/other', into: true });
    expect(editor.activePath).toBe('/a/other/dir/x.request.yaml');
    answers.set('move_item', () => {
      throw 'cannot move a folder into itself';
    });
    await itemAction({ kind: 'move', srcPath: '/a/other', targetPath: '/a/other/dir', into: true });
    expect(page.notices.at(-1)?.msg).toBe('Move failed: cannot move a folder into itself');
  });

  it('a renamed folder\'s tab takes the new path and name; a folder tab below it follows', async () => {
    await openA();
    openFolder('/a/dir/sub');
    openFolder('/a/dir');
    answers.set('rename_dir', () => '/a/api');
    await itemAction({ kind: 'rename', target: 'dir', path: '/a/dir', current: 'dir' });
    await page.prompt!.run('api');
    expect(tabs.list.map((t) => [t.id, t.path, t.title])).toEqual([
      ['folder_/a/api/sub', '/a/api/sub', 'Folder'],
      ['folder_/a/api', '/a/api', 'api']
    ]);
    expect(tabs.activeId).toBe('folder_/a/api');
  });

  it('an examples file that cannot be read shows why, until it can', async () => {
    const failure = "failed to parse YAML at '/a/r.examples.yaml': did not find expected node content";
    answers.set('load_example_metas', () => {
      throw failure;
    });
    toggleExamples('id-r', '/a/r.request.yaml', true);
    await vi.waitFor(() => expect(sidebar.exampleErrors['id-r']).toBe(failure), { timeout: 10_000 });
    expect(sidebar.examples['id-r']).toEqual([]);
    answers.set('load_example_metas', () => [{ id: 'e1', name: 'ok', status: 200 }]);
    await refreshExamples('id-r', '/a/r.request.yaml', true);
    expect(sidebar.exampleErrors['id-r']).toBeUndefined();
    expect(sidebar.examples['id-r']).toEqual([{ id: 'e1', name: 'ok', status: 200 }]);
  });

  it('opening the open workspace again with a trailing separator keeps the tabs', async () => {
    await openA();
    openStored('/a/x.request.yaml', stored('x'));
    editor.req.url = 'dirty';
    await openWorkspace('/a/');
    expect(page.prompt).toBeNull();
    expect(tabs.list.length).toBe(1);
  });
});
