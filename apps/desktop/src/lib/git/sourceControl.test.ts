import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answers, calls } from '$lib/testing/scriptedTransport';

vi.mock('$lib/transport', () => import('$lib/testing/scriptedTransport'));

import { REFRESH_MERGE_MS, SourceControlStore, type ScmWorkspace } from './sourceControl.svelte';

const ws: ScmWorkspace = { root: '/w', nodes: [], environments: [], environmentPaths: [], missingSecrets: [] } as unknown as ScmWorkspace;
const status = (paths: string[]) => ({ branch: 'main', upstream: null, hasRemote: false, ahead: 0, behind: 0, entries: paths.map((path) => ({ path, change: 'modified' })) });

function store() {
  const flashes: [string, string][] = [];
  const reloads: number[] = [];
  const scm = new SourceControlStore({
    workspace: () => ws,
    flash: (text, kind) => flashes.push([text, kind]),
    reload: async () => void reloads.push(1)
  });
  return { scm, flashes, reloads };
}

beforeEach(() => {
  calls.length = 0;
  answers.clear();
  answers.set('git_installed', () => true);
  answers.set('git_is_repo', () => true);
});
afterEach(() => vi.useRealTimers());

describe('source control refresh', () => {
  it('keeps the newest refresh when an older one answers later', async () => {
    const { scm } = store();
    let releaseFirst!: () => void;
    const first = new Promise<void>((r) => (releaseFirst = r));
    let n = 0;
    answers.set('git_status', async () => (++n === 1 ? (await first, status(['old.yaml'])) : status(['new.yaml'])));
    const older = scm.refresh();
    await vi.waitFor(() => expect(n).toBe(1), { timeout: 10_000 });
    await scm.refresh();
    releaseFirst();
    await older;
    expect(scm.status?.entries.map((e) => e.path)).toEqual(['new.yaml']);
  });

  it('merges the refreshes asked for within the merge time into one, rescanning when any asked', async () => {
    vi.useFakeTimers();
    const { scm } = store();
    answers.set('git_status', () => status([]));
    answers.set('scan_missing_secrets', () => [{ reference: 'r', label: 'Token' }]);
    scm.schedule({});
    vi.advanceTimersByTime(REFRESH_MERGE_MS - 100);
    scm.schedule({ rescan: true });
    vi.advanceTimersByTime(REFRESH_MERGE_MS - 1);
    expect(calls.filter(([c]) => c === 'git_installed')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(calls.filter(([c]) => c === 'git_status')).toHaveLength(1), { timeout: 10_000 });
    expect(calls.filter(([c]) => c === 'scan_missing_secrets')).toHaveLength(1);
    expect(scm.missing).toEqual([{ reference: 'r', label: 'Token' }]);
  });

  it('drops the selected file and its diff when the file is no longer changed', async () => {
    const { scm } = store();
    answers.set('git_status', () => status(['a.yaml']));
    answers.set('git_diff_file', () => ({ kind: 'text', text: '+x' }));
    await scm.refresh();
    await scm.select('a.yaml');
    expect(scm.diff).toEqual({ kind: 'text', text: '+x' });
    answers.set('git_status', () => status([]));
    await scm.refresh();
    expect([scm.selected, scm.diff]).toEqual([null, null]);
  });
});

describe('source control actions', () => {
  it('runs one commit at a time, tells the outcome and answers it', async () => {
    const { scm, flashes } = store();
    answers.set('git_status', () => status([]));
    let finish!: () => void;
    answers.set('git_commit', () => new Promise<void>((r) => (finish = r)));
    const first = scm.commit('  fix  ');
    expect(await scm.commit('again')).toBe(false);
    await vi.waitFor(() => expect(finish).toBeTypeOf('function'), { timeout: 10_000 });
    finish();
    expect(await first).toBe(true);
    expect(calls.filter(([c]) => c === 'git_commit').map(([, a]) => a.message)).toEqual(['fix']);
    expect(flashes).toEqual([['Changes committed', 'info']]);
    answers.set('git_commit', () => Promise.reject('nothing to commit'));
    expect(await scm.commit('x')).toBe(false);
    expect(flashes.at(-1)).toEqual(['Commit failed: nothing to commit', 'error']);
    expect(await scm.commit('   ')).toBe(false);
  });

  it('reads the workspace again after a pull, and shows a conflict instead of the success', async () => {
    const { scm, flashes, reloads } = store();
    answers.set('git_status', () => status([]));
    answers.set('git_pull', () => ({ conflicted: true, detail: 'CONFLICT in a.yaml' }));
    expect(await scm.pull()).toBe(true);
    expect(reloads).toHaveLength(1);
    expect(flashes).toEqual([['CONFLICT in a.yaml', 'error']]);
  });
});
