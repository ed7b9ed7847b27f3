import { describe, expect, it } from 'vitest';
import {
  changeName,
  changeRows,
  changeSummary,
  changeCategory,
  diffLineKind,
  displayNames,
  pullAllowed,
  pushAllowed,
  relativePath,
  type GitStatus
} from './present';

const ws = {
  root: '/w/team',
  nodes: [
    {
      type: 'folder',
      name: 'api',
      path: '/w/team/api',
      nodes: [
        {
          type: 'folder',
          name: 'users',
          path: '/w/team/api/users',
          nodes: [{ type: 'request', name: 'List users', path: '/w/team/api/users/list.request.yaml' }]
        }
      ]
    }
  ],
  environments: [{ name: 'Staging' }],
  environmentPaths: ['/w/team/.env/stage.env.yaml']
};

describe('changed paths in workspace terms', () => {
  const names = displayNames(ws);

  it.each([
    ['api/users/list.request.yaml', 'List users', 'request'],
    ['api/old/list.request.yaml', 'list', 'request'],
    ['.env/stage.env.yaml', 'Staging', 'environment'],
    ['.env/prod.env.yaml', 'prod', 'environment'],
    ['api/settings.yaml', 'api settings', 'settings'],
    ['settings.yaml', 'Folder settings', 'settings'],
    ['.gitignore', '.gitignore', 'config'],
    ['orvanel.workspace.yaml', 'orvanel.workspace.yaml', 'config'],
    ['api/.order.yaml', '.order.yaml', 'config'],
    ['api/new/', 'new', 'folder'],
    ['notes.txt', 'notes.txt', 'file'],
    ['.env/readme.md', 'readme.md', 'file']
  ])('%s shows as %s (%s)', (path, name, category) => {
    expect(changeName(path, names)).toBe(name);
    expect(changeCategory(path)).toBe(category);
  });

  it('makes node paths relative with "/" separators', () => {
    expect(relativePath('C:\\w', 'C:\\w\\api\\a.request.yaml')).toBe('api/a.request.yaml');
    expect(relativePath('/w', '/other/x')).toBe('other/x');
  });

  it('orders conflicts first, then by category, then by name', () => {
    const rows = changeRows(
      [
        { path: 'notes.txt', change: 'modified' },
        { path: 'settings.yaml', change: 'modified' },
        { path: 'b.request.yaml', change: 'added' },
        { path: 'a.request.yaml', change: 'deleted' },
        { path: '.env/x.env.yaml', change: 'conflicted' }
      ],
      names,
      'en'
    );
    expect(rows.map((r) => r.name)).toEqual(['x', 'a', 'b', 'Folder settings', 'notes.txt']);
    expect(rows[0].label).toBe('environment');
    expect(rows[3].label).toBe('folder settings');
  });

  it.each([
    [[], 'Working tree clean'],
    [['a.request.yaml', 'b.request.yaml', 'api/settings.yaml'], '2 requests · 1 folder settings'],
    [['settings.yaml', 'api/settings.yaml'], '2 folder settings'],
    [['.gitignore', 'x.txt', 'y.txt', '.env/a.env.yaml'], '1 environment · 1 workspace config · 2 files']
  ])('summarises %j as %s', (paths, text) => {
    expect(changeSummary(paths.map((path) => ({ path, change: 'modified' as const })))).toBe(text);
  });
});

describe('diff lines and the pull and push rules', () => {
  it.each([
    ['+added', 'add'],
    ['-removed', 'del'],
    ['@@ -1 +1 @@', 'hunk'],
    [' context', '']
  ])('%s is %s', (line, kind) => expect(diffLineKind(line)).toBe(kind));

  const status = (s: Partial<GitStatus>): GitStatus => ({
    branch: 'main',
    upstream: null,
    hasRemote: false,
    ahead: 0,
    behind: 0,
    entries: [],
    ...s
  });

  it('pushes a branch without upstream, pulls only with one', () => {
    const fresh = status({ hasRemote: true });
    expect(pullAllowed(fresh, false)).toBe(false);
    expect(pushAllowed(fresh, false)).toBe(true);
    const tracking = status({ hasRemote: true, upstream: 'origin/main' });
    expect(pushAllowed(tracking, false)).toBe(false);
    expect(pushAllowed({ ...tracking, ahead: 2 }, false)).toBe(true);
    expect(pushAllowed({ ...tracking, ahead: 2 }, true)).toBe(false);
    expect(pullAllowed(tracking, false)).toBe(true);
    expect(pullAllowed(tracking, true)).toBe(false);
    expect(pushAllowed(status({}), false)).toBe(false);
  });
});
