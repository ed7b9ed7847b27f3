import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTransport, type Transport } from '$lib/transport';
import { cancelPrompt, checkUpdates, dismissNotice, flash, ask, page, submitPrompt, closeUpdate } from './page.svelte';

class Store {
  m = new Map<string, string>();
  getItem = (k: string) => this.m.get(k) ?? null;
  setItem = (k: string, v: string) => void this.m.set(k, String(v));
  removeItem = (k: string) => void this.m.delete(k);
}

let calls: string[] = [];
let updater: () => unknown = () => null;

beforeEach(() => {
  vi.useFakeTimers();
  (globalThis as any).localStorage = new Store();
  calls = [];
  updater = () => null;
  const t: Transport = {
    kind: 'window',
    async invoke(name) {
      calls.push(name);
      const a = updater();
      if (a instanceof Error) throw a;
      return a;
    },
    async listen() {
      return () => {};
    }
  };
  useTransport(t);
  page.notices = [];
  page.statusMessage = '';
  page.prompt = null;
  closeUpdate();
});

afterEach(() => {
  vi.useRealTimers();
  useTransport(null);
});

describe('notices', () => {
  it('keeps an information notice 2500 ms after the last one replaced it', () => {
    flash('one');
    vi.advanceTimersByTime(2000);
    flash('two');
    vi.advanceTimersByTime(2000);
    expect(page.statusMessage).toBe('two');
    vi.advanceTimersByTime(499);
    expect(page.statusMessage).toBe('two');
    vi.advanceTimersByTime(1);
    expect(page.statusMessage).toBe('');
  });

  it('keeps warnings and errors, numbered from 1, until dismissed', () => {
    flash('w', 'warn');
    flash('e1', 'error');
    flash('e2', 'error');
    vi.advanceTimersByTime(60_000);
    expect(page.notices.map((n) => [n.kind, n.msg])).toEqual([
      ['warn', 'w'],
      ['error', 'e1'],
      ['error', 'e2']
    ]);
    const ids = page.notices.map((n) => n.id);
    expect(ids[1] - ids[0]).toBe(1);
    dismissNotice(ids[2]);
    expect(page.notices.at(-1)!.msg).toBe('e1');
  });

  it("ends an action's failures at its next success, keeping every other notice", () => {
    flash('Commit failed: no identity', 'error', 'Commit failed');
    flash('Load failed: gone', 'error');
    flash('Commit failed: still none', 'error', 'Commit failed');
    flash('Push failed: offline', 'error', 'Push failed');
    flash('Pushed to upstream', 'info', 'Push failed');
    expect(page.notices.map((n) => n.msg)).toEqual(['Commit failed: no identity', 'Load failed: gone', 'Commit failed: still none']);
    flash('Changes committed', 'info', 'Commit failed');
    expect(page.notices.map((n) => n.msg)).toEqual(['Load failed: gone']);
    expect(page.statusMessage).toBe('Changes committed');
  });
});

describe('prompt', () => {
  it('closes before running, and shows a failure of the action as an error', async () => {
    let open: unknown = 'unset';
    ask({ title: 'T', run: () => ((open = page.prompt), Promise.reject(new Error('boom'))) });
    await submitPrompt('x');
    expect(open).toBe(null);
    expect(page.notices.map((n) => n.msg)).toEqual(['boom']);
  });

  it('cancels with the optional callback, and a new request replaces the shown one', () => {
    const onCancel = vi.fn();
    ask({ title: 'first', run: () => {} });
    ask({ title: 'second', run: () => {}, onCancel });
    expect(page.prompt!.title).toBe('second');
    cancelPrompt();
    expect(page.prompt).toBe(null);
    expect(onCancel).toHaveBeenCalledOnce();
  });
});

describe('update check', () => {
  const HOUR = 3_600_000;
  const now = 1_800_000_000_000;

  it('an automatic check does nothing within a day of the last one; a manual check runs', async () => {
    localStorage.setItem('orvanel:lastUpdateCheck', String(now - 23 * HOUR));
    await checkUpdates(false, () => now);
    expect(calls).toEqual([]);
    await checkUpdates(true, () => now);
    expect(calls).toEqual(['plugin:updater|check']);
    expect(page.upToDate).toBe(true);
    expect(localStorage.getItem('orvanel:lastUpdateCheck')).toBe(String(now));
  });

  it('an automatic check after a day offers an update and stores the time', async () => {
    localStorage.setItem('orvanel:lastUpdateCheck', String(now - 25 * HOUR));
    updater = () => ({ available: true, version: '1.1.0', currentVersion: '1.0.2', date: null, body: 'notes' });
    await checkUpdates(false, () => now);
    expect(page.updateOffer).toEqual({ version: '1.1.0', currentVersion: '1.0.2', date: null, body: 'notes' });
    expect(localStorage.getItem('orvanel:lastUpdateCheck')).toBe(String(now));
    // Nothing while an offer is pending.
    await checkUpdates(true, () => now);
    expect(calls).toHaveLength(1);
  });

  it('an automatic check without news shows nothing; failures are silent and store no time', async () => {
    updater = () => ({ available: false });
    await checkUpdates(false, () => now);
    expect([page.upToDate, page.updateOffer]).toEqual([false, null]);
    localStorage.removeItem('orvanel:lastUpdateCheck');
    updater = () => new Error('offline');
    await checkUpdates(false, () => now);
    expect(localStorage.getItem('orvanel:lastUpdateCheck')).toBe(null);
    expect(page.notices).toEqual([]);
    await checkUpdates(true, () => now);
    expect(page.statusMessage).toBe('Checking for updates…');
    expect(page.notices.map((n) => n.msg)).toEqual(['Update check failed: offline']);
  });

  it('does not start a second check while one runs', async () => {
    let finish!: (v: unknown) => void;
    updater = () => new Promise((r) => (finish = r));
    const first = checkUpdates(true, () => now);
    await checkUpdates(true, () => now);
    expect(calls).toHaveLength(1);
    finish(null);
    await first;
    expect(page.checkingUpdate).toBe(false);
  });
});
