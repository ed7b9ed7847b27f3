import { describe, expect, it } from 'vitest';
import { newFolderSettings } from '$lib/defaults';
import type { LoadedWorkspace } from '$lib/types';
import { folderSettingsOf, folderView, isDirty, settingsToSave, tabMarkers, workingCopy, type FolderSettings } from './settings';

const empty = (): FolderSettings => ({ variables: [], auth: { type: 'inherit' }, headers: [], preScript: '', postScript: '' });

const ws = {
  root: '/w',
  name: 'W',
  globals: [],
  environments: [],
  environmentPaths: [],
  missingSecrets: null,
  rootSettings: { ...empty(), timeoutMs: 5000, headers: [{ key: 'X-Team', value: 't', enabled: true }] },
  nodes: [
    {
      type: 'folder',
      name: 'api',
      path: '/w/api',
      ...empty(),
      auth: { type: 'bearer', token: 'x' },
      preScript: 'ov.log(1)',
      followRedirects: false,
      nodes: [{ type: 'folder', name: 'users', path: '/w/api/users', ...empty(), nodes: [] }]
    }
  ]
} as unknown as LoadedWorkspace;

describe('folder settings working copy', () => {
  it('opens a folder without settings clean, with one blank header', () => {
    const w = workingCopy(empty());
    expect(w.headers).toEqual([{ key: '', value: '', enabled: true }]);
    expect([w.timeoutMs, w.followRedirects, w.maxRedirects]).toEqual([null, null, null]);
    expect(isDirty(w, empty())).toBe(false);
  });

  it('is clean again after adding and removing the only header', () => {
    const w = workingCopy(empty());
    w.headers[0].key = 'A';
    expect(isDirty(w, empty())).toBe(true);
    w.headers = [{ key: '', value: '', enabled: true }];
    expect(isDirty(w, empty())).toBe(false);
  });

  it.each([
    ['auth field', (w: FolderSettings) => (w.auth = { type: 'none' })],
    ['pre-script', (w: FolderSettings) => (w.preScript = 'x')],
    ['max redirects', (w: FolderSettings) => (w.maxRedirects = 3)],
    ['header enabled', (w: FolderSettings) => (w.headers[0].enabled = false)]
  ])('is dirty after a change of the %s', (_w, change) => {
    const loaded = { ...empty(), headers: [{ key: 'A', value: '1', enabled: true }] };
    const w = workingCopy(loaded);
    expect(isDirty(w, loaded)).toBe(false);
    change(w);
    expect(isDirty(w, loaded)).toBe(true);
  });

  it('saves without blank header rows and does not touch the loaded record', () => {
    const loaded = empty();
    const w = workingCopy(loaded);
    w.headers.push({ key: 'B', value: '2', enabled: true });
    expect(settingsToSave(w).headers).toEqual([{ key: 'B', value: '2', enabled: true }]);
    expect(loaded.headers).toEqual([]);
  });
});

describe('the settings a folder tab edits', () => {
  it.each([
    ['a folder without some fields', { type: 'folder', name: 'bare', path: '/w/bare', nodes: [] }],
    ['a folder whose fields are null', { type: 'folder', name: 'nulls', path: '/w/bare', auth: null, headers: null, variables: null, preScript: null, nodes: [] }]
  ])('gives %s the defaults of each missing field', (_what, node) => {
    const w = { ...ws, nodes: [node] } as unknown as LoadedWorkspace;
    expect(folderSettingsOf(w, '/w/bare/')).toEqual(newFolderSettings());
  });

  it("gives the root the workspace's own settings, and an unknown folder blank ones", () => {
    expect(folderSettingsOf(ws, '/w').timeoutMs).toBe(5000);
    expect(folderSettingsOf(ws, '/w').followRedirects).toBeNull();
    expect(folderSettingsOf(ws, '/w/api').auth).toEqual({ type: 'bearer', token: 'x' });
    expect(folderSettingsOf(ws, '/w/none').auth).toEqual({ type: 'inherit' });
  });
});

describe('what a folder inherits', () => {
  it('takes the root from the preferences and defaults only', () => {
    const view = folderView(ws, '/w/', { timeoutMs: 1000 });
    expect(view.name).toBe('Workspace');
    expect(view.sources).toBeNull();
    expect(view.inherited.timeoutMs).toEqual({ value: 1000, source: 'Settings' });
    expect(view.inherited.maxRedirects).toEqual({ value: 10, source: 'Default' });
    const markers = tabMarkers(workingCopy(view.settings), view.inherited, view.sources);
    expect(markers.Settings).toEqual({ kind: 'own' });
    const noPrefs = folderView({ ...ws, rootSettings: empty() }, '/w', null);
    expect(tabMarkers(workingCopy(noPrefs.settings), noPrefs.inherited, noPrefs.sources).Settings).toEqual({ kind: 'none' });
  });

  it('takes a nested folder from the root and its outer folders, innermost winning', () => {
    const view = folderView(ws, '/w/api/users', { timeoutMs: 1000 });
    expect(view.name).toBe('users');
    expect(view.inherited.timeoutMs).toEqual({ value: 5000, source: 'Workspace' });
    expect(view.inherited.followRedirects).toEqual({ value: false, source: 'api' });
    expect(view.sources).toEqual({ auth: 'api', headers: 'Workspace', preScript: 'api', postScript: null });
    const markers = tabMarkers(workingCopy(view.settings), view.inherited, view.sources);
    expect(markers.Auth).toEqual({ kind: 'inherited', title: 'Auth inherited from api' });
    expect(markers.Settings).toEqual({ kind: 'inherited', title: 'Timeout / redirects inherited from Workspace' });
    expect(markers['Post-script']).toEqual({ kind: 'none' });
  });

  it('gives no settings marker for an inherited maximum alone, and marks own changes', () => {
    const inherited = {
      timeoutMs: { value: 30000, source: 'Default' },
      followRedirects: { value: true, source: 'Default' },
      maxRedirects: { value: 3, source: 'Settings' }
    };
    const w = workingCopy(empty());
    expect(tabMarkers(w, inherited, null).Settings).toEqual({ kind: 'none' });
    w.maxRedirects = 4;
    w.auth = { type: 'none' };
    const m = tabMarkers(w, inherited, null);
    expect(m.Settings).toEqual({ kind: 'own' });
    expect(m.Auth).toEqual({ kind: 'own' });
  });

  it('names an unknown folder "Folder"', () => {
    const view = folderView(ws, '/w/missing', null);
    expect(view.name).toBe('Folder');
    expect(view.settings.auth).toEqual({ type: 'inherit' });
  });
});
