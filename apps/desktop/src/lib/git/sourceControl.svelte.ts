// The source-control section's state and work: whether git is there and the
// workspace is a repository, its status in workspace terms, the selected file's
// diff, the secrets this machine is missing, and the git actions with their
// busy flags and notices. Refreshes are merged and the newest one wins; the view
// (SourceControl.svelte) only lays it out.
import {
  copyText,
  errorText,
  gitAddRemote,
  gitCheckoutBranch,
  gitCommit,
  gitCreateBranch,
  gitDiffFile,
  gitFetch,
  gitInit,
  gitInstalled,
  gitIsRepo,
  gitListBranches,
  gitPull,
  gitPush,
  gitResolveConflict,
  gitStatus,
  scanMissingSecrets,
  setSecret
} from '$lib/api';
import { changeRows, changeSummary, displayNames, type GitFileDiff, type GitStatus, type WorkspaceLike } from './present';

export interface MissingSecret {
  reference: string;
  label: string;
}
export type ScmWorkspace = WorkspaceLike & { missingSecrets?: MissingSecret[] | null };

export interface ScmHost {
  workspace(): ScmWorkspace | null;
  // `action` names the git action a notice reports (its failure prefix).
  flash(text: string, kind: 'info' | 'error', action?: string): void;
  // Reads the workspace again (after git changed its files).
  reload(): Promise<unknown>;
}

interface RefreshFlags {
  // Scan for missing secrets again instead of taking the workspace's list.
  rescan?: boolean;
  // Wait for the page to paint first (a workspace was just opened).
  defer?: boolean;
}

// Refresh requests within this many milliseconds merge into one.
export const REFRESH_MERGE_MS = 400;

// A busy flag of an action: read and set.
interface Flag {
  get(): boolean;
  set(on: boolean): void;
}

export class SourceControlStore {
  installed = $state(true);
  isRepo = $state(false);
  status = $state<GitStatus | null>(null);
  missing = $state<MissingSecret[]>([]);
  selected = $state<string | null>(null);
  diff = $state<GitFileDiff | null>(null);
  diffLoading = $state(false);
  busy = $state(false);
  committing = $state(false);
  pulling = $state(false);
  pushing = $state(false);
  addingRemote = $state(false);
  // The conflicted file being resolved, the secret being saved.
  resolving = $state<string | null>(null);
  savingSecret = $state<string | null>(null);

  anyBusy = $derived(
    this.busy || this.committing || this.pulling || this.pushing || this.addingRemote || this.resolving !== null || this.savingSecret !== null
  );
  rows = $derived.by(() => {
    const ws = this.host.workspace();
    return this.status ? changeRows(this.status.entries, ws ? displayNames(ws) : new Map<string, string>()) : [];
  });
  conflicts = $derived(this.rows.filter((r) => r.change === 'conflicted').length);
  summary = $derived(this.status ? changeSummary(this.status.entries) : '');

  private sequence = 0;
  private pending: { rescan: boolean; defer: boolean } | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly host: ScmHost) {}

  private root(): string | null {
    return this.host.workspace()?.root ?? null;
  }

  private missingList(ws: ScmWorkspace, rescan: boolean): Promise<MissingSecret[]> {
    if (!rescan && ws.missingSecrets) return Promise.resolve(ws.missingSecrets);
    return (scanMissingSecrets(ws.root) as Promise<MissingSecret[]>).then(
      (l) => l ?? [],
      () => []
    );
  }

  // Reads everything again; a later refresh makes an earlier one's answers moot.
  async refresh(flags: RefreshFlags = {}): Promise<void> {
    const mine = ++this.sequence;
    const current = () => mine === this.sequence;
    const ws = this.host.workspace();
    if (!ws) {
      this.installed = true;
      this.isRepo = false;
      this.status = null;
      this.missing = [];
      return;
    }
    const list = await this.missingList(ws, !!flags.rescan);
    if (!current()) return;
    this.missing = list;
    if (flags.defer) await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    if (!current()) return;
    try {
      const has = await gitInstalled();
      if (!current()) return;
      this.installed = has === true;
      if (!this.installed) {
        this.isRepo = false;
        this.status = null;
        return;
      }
      const repo = await gitIsRepo(ws.root);
      if (!current()) return;
      this.isRepo = repo === true;
      const next = this.isRepo ? ((await gitStatus(ws.root)) as GitStatus) : null;
      if (!current()) return;
      this.status = next;
      if (this.selected !== null && !(next?.entries ?? []).some((e) => e.path === this.selected)) {
        this.selected = null;
        this.diff = null;
      }
    } catch {
      if (current()) this.status = null;
    }
  }

  // A refresh soon, merged with the others asked for meanwhile.
  schedule(flags: RefreshFlags): void {
    this.pending = { rescan: !!this.pending?.rescan || !!flags.rescan, defer: !!this.pending?.defer || !!flags.defer };
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      const f = this.pending ?? {};
      this.pending = null;
      void this.refresh(f);
    }, REFRESH_MERGE_MS);
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.pending = null;
  }

  // One guarded git action: its busy flag, the command, the follow-ups and the
  // notices. Answers whether the command succeeded.
  private async act(flag: Flag, run: (root: string) => Promise<string | null | void>, failure: string): Promise<boolean> {
    const root = this.root();
    if (!root || flag.get()) return false;
    flag.set(true);
    try {
      const note = await run(root);
      if (note) this.host.flash(note, 'info', failure);
      return true;
    } catch (e) {
      this.host.flash(`${failure}: ${errorText(e)}`, 'error', failure);
      return false;
    } finally {
      flag.set(false);
    }
  }

  private flag(name: 'busy' | 'committing' | 'pulling' | 'pushing' | 'addingRemote'): Flag {
    return { get: () => this[name], set: (on) => (this[name] = on) };
  }

  init = () =>
    this.act(this.flag('busy'), async (root) => (await gitInit(root), await this.refresh(), 'Workspace is now a git repo'), 'git init failed');

  fetch = () => this.act(this.flag('busy'), async (root) => (await gitFetch(root), await this.refresh(), 'Fetched from remote'), 'Fetch failed');

  checkout = (branch: string) =>
    this.act(
      this.flag('busy'),
      async (root) => (await gitCheckoutBranch(root, branch), await this.host.reload(), await this.refresh(), `Switched to ${branch}`),
      'Checkout failed'
    );

  // The other branches, for the checkout menu (none when they cannot be listed).
  async otherBranches(): Promise<string[]> {
    const root = this.root();
    if (!root) return [];
    const all = await gitListBranches(root).catch(() => [] as string[]);
    return (all ?? []).filter((b) => b !== this.status?.branch);
  }

  createBranch = (text: string) => {
    const name = text.trim();
    if (!name) return Promise.resolve(false);
    return this.act(
      this.flag('busy'),
      async (root) => {
        await gitCreateBranch(root, name);
        await this.host.reload();
        await this.refresh();
        return `Created and switched to ${name}`;
      },
      'Create branch failed'
    );
  };

  commit = (text: string) => {
    const message = text.trim();
    if (!message) return Promise.resolve(false);
    return this.act(this.flag('committing'), async (root) => (await gitCommit(root, message), await this.refresh(), 'Changes committed'), 'Commit failed');
  };

  pull = () =>
    this.act(
      this.flag('pulling'),
      async (root) => {
        const result = (await gitPull(root)) as { conflicted: boolean; detail: string };
        // A conflicted file holds git's markers and may not read as a request
        // until resolved: the conflict, not the reload, is what the user must see.
        if (result?.conflicted) await this.host.reload().catch(() => {});
        else await this.host.reload();
        await this.refresh();
        if (result?.conflicted) {
          this.host.flash(result.detail, 'error');
          return null;
        }
        return 'Pulled from upstream';
      },
      'Pull failed'
    );

  push = () => this.act(this.flag('pushing'), async (root) => (await gitPush(root), await this.refresh(), 'Pushed to upstream'), 'Push failed');

  addRemote = (text: string) => {
    const url = text.trim();
    if (!url) return Promise.resolve(false);
    return this.act(this.flag('addingRemote'), async (root) => (await gitAddRemote(root, 'origin', url), await this.refresh(), 'Remote added'), 'Add remote failed');
  };

  resolve = (path: string, ours: boolean) =>
    this.act(
      { get: () => this.resolving !== null, set: (on) => (this.resolving = on ? path : null) },
      async (root) => {
        await gitResolveConflict(root, path, ours);
        await this.host.reload();
        await this.refresh();
        return ours ? 'Kept your version' : 'Kept their version';
      },
      'Resolve failed'
    );

  saveSecret = (reference: string, text: string) => {
    const value = text.trim();
    if (!value) return Promise.resolve(false);
    return this.act(
      { get: () => this.savingSecret !== null, set: (on) => (this.savingSecret = on ? reference : null) },
      async () => {
        await setSecret(reference, value);
        this.missing = this.missing.filter((m) => m.reference !== reference);
        return 'Secret saved to this machine';
      },
      'Saving secret failed'
    );
  };

  copyPath(path: string): void {
    const root = this.root();
    if (!root) return;
    copyText(`${root}/${path}`).then(
      () => this.host.flash('Path copied — open it in your git tool', 'info'),
      () => {}
    );
  }

  // Shows the file's diff, or hides it when it is the one shown.
  async select(path: string): Promise<void> {
    const root = this.root();
    if (!root) return;
    if (this.selected === path) {
      this.selected = null;
      this.diff = null;
      return;
    }
    this.selected = path;
    this.diff = null;
    this.diffLoading = true;
    try {
      const answer = (await gitDiffFile(root, path)) as GitFileDiff;
      if (this.selected === path) this.diff = answer;
    } catch (e) {
      this.host.flash(`Diff failed: ${errorText(e)}`, 'error');
      if (this.selected === path) this.selected = null;
    } finally {
      if (this.selected === path || this.selected === null) this.diffLoading = false;
    }
  }
}
