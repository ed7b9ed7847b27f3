import { describe, expect, it } from 'vitest';
import type { TreeFolderNode, TreeNode, TreeRequestNode } from '$lib/types';
import { newFolderSettings } from '$lib/defaults';
import { ancestorFolders, badgeText, effectiveQuery, filterNodes, flattenTree, rowIndent, rowLevel, rowKey, rowPath, scrollToShow, visibleRange } from './tree';
import { statusClass } from '$lib/ui/statusClass';

const req = (name: string, method = 'GET', protocol = 'http', path = `/w/${name}.yaml`): TreeRequestNode => ({
  type: 'request', id: 'id-' + name, name, protocol, method, path, hasExamples: false
});
const dir = (name: string, path: string, nodes: TreeNode[]): TreeFolderNode => ({ type: 'folder', name, path, nodes, ...newFolderSettings() });

const tree: TreeNode[] = [
  dir('Users', '/w/Users', [req('list users'), req('create user', 'POST'), dir('Inner', '/w/Users/Inner', [req('deep', 'DELETE')])]),
  dir('Getters', '/w/Getters', [req('anything', 'PUT')]),
  req('stream', 'GET', 'grpc'),
  req('socket', '', 'ws')
];

const names = (nodes: TreeNode[]): unknown[] => nodes.map((n) => (n.type === 'folder' ? [n.name, names(n.nodes)] : n.name));

describe('filter', () => {
  it('keeps GET requests and whole folders whose name matches', () => {
    expect(names(filterNodes(tree, 'get'))).toEqual([['Users', ['list users']], ['Getters', ['anything']]]);
  });
  it('matches the protocol word of other protocols', () => {
    expect(names(filterNodes(tree, 'grpc'))).toEqual(['stream']);
    expect(names(filterNodes(tree, 'ws sock'))).toEqual(['socket']);
  });
  it('a blank query filters nothing', () => {
    expect(effectiveQuery('   ')).toBe('');
    expect(filterNodes(tree, effectiveQuery('  '))).toBe(tree);
    expect(effectiveQuery(' DeLete ')).toBe('delete');
    expect(names(filterNodes(tree, 'delete'))).toEqual([['Users', [['Inner', ['deep']]]]]);
  });
});

describe('flatten', () => {
  const base = { open: {}, defaultOpen: true, forceOpen: false, examplesShown: {}, examples: {} };
  it('shows children only below open folders, at growing depth', () => {
    const rows = flattenTree(tree, { ...base, open: { '/w/Users/Inner': false } });
    expect(rows.map((r) => [r.node.name, r.depth])).toEqual([
      ['Users', 1], ['list users', 2], ['create user', 2], ['Inner', 2], ['Getters', 1], ['anything', 2], ['stream', 1], ['socket', 1]
    ]);
    expect(rows.map(rowLevel)).toEqual(rows.map((r) => r.depth));
    expect(flattenTree(tree, { ...base, defaultOpen: false }).length).toBe(4);
    expect(flattenTree(tree, { ...base, defaultOpen: false, forceOpen: true }).length).toBe(9);
  });
  it('lists examples under a request that has them', () => {
    const r = { ...req('ex'), hasExamples: true };
    const rows = flattenTree([r], { ...base, examplesShown: { [r.id]: true }, examples: { [r.id]: [{ id: 'e1', name: 'ok', status: 200 }] } });
    expect(rows.map((x) => x.kind)).toEqual(['request', 'example']);
    expect(rows.map(rowIndent)).toEqual([20, 32]);
    expect(rows.map(rowLevel)).toEqual([1, 2]);
    expect(rowIndent({ kind: 'folder', node: dir('d', '/d', []), depth: 1, open: true })).toBe(11);
  });
  it('shows why the examples could not be read in place of the list', () => {
    const r = { ...req('ex'), hasExamples: true };
    const state = { ...base, examplesShown: { [r.id]: true }, examples: { [r.id]: [{ id: 'e1', name: 'old', status: 200 }] } };
    const rows = flattenTree([r], { ...state, exampleErrors: { [r.id]: "failed to parse YAML at '/w/ex.examples.yaml': bad" } });
    expect(rows.map((x) => x.kind)).toEqual(['request', 'examplesFailed']);
    expect(rows[1]).toMatchObject({ error: "failed to parse YAML at '/w/ex.examples.yaml': bad" });
    expect([rowIndent(rows[1]), rowKey(rows[1]), rowPath(rows[1])]).toEqual([32, 'x:' + r.id, null]);
    // Hidden examples show neither.
    expect(flattenTree([r], { ...state, examplesShown: {}, exampleErrors: { [r.id]: 'x' } }).length).toBe(1);
  });
  it('flattens 10,000 requests', () => {
    const big: TreeNode[] = Array.from({ length: 100 }, (_, i) =>
      dir('f' + i, `/w/f${i}`, Array.from({ length: 100 }, (_, j) => req(`r${i}-${j}`, 'GET', 'http', `/w/f${i}/r${j}.yaml`)))
    );
    expect(flattenTree(filterNodes(big, ''), base).length).toBe(10100);
    expect(flattenTree(filterNodes(big, 'r7-7'), base).map((r) => (r.node.name))).toEqual(['f7', 'r7-7', 'r7-70', 'r7-71', 'r7-72', 'r7-73', 'r7-74', 'r7-75', 'r7-76', 'r7-77', 'r7-78', 'r7-79']);
  });
});

describe('helpers', () => {
  it('finds proper ancestors with either separator', () => {
    expect(ancestorFolders(tree, '/w/Users/Inner/deep.yaml')).toEqual(['/w/Users', '/w/Users/Inner']);
    expect(ancestorFolders(tree, '\\w\\Users\\x.yaml'.replace(/\\/g, '/'))).toEqual(['/w/Users']);
    expect(ancestorFolders(tree, '/w/Users')).toEqual([]);
  });
  it('badges and status classes', () => {
    expect(badgeText(req('a', 'post'))).toBe('POST');
    expect(badgeText(req('a', 'GET', 'sse'))).toBe('SSE');
    expect([199, 200, 302, 404, 0].map(statusClass)).toEqual(['neutral', 'success', 'redirect', 'error', 'neutral']);
  });
  it('computes the rows on screen and the least scroll to show one', () => {
    expect(visibleRange(0, 280, 1000, 0)).toEqual([0, 10]);
    expect(visibleRange(2800, 280, 105, 2)).toEqual([98, 105]);
    expect(scrollToShow(50, 0, 280)).toBe(51 * 28 - 280);
    expect(scrollToShow(2, 280, 280)).toBe(56);
    expect(scrollToShow(12, 280, 280)).toBe(280);
  });
});
