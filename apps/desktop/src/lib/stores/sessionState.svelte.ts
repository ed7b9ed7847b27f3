// What the workspace session keeps: the one open workspace, the active
// environment, the history list, the recents and the last active-workspace
// pointer sent. The session's operations (session.svelte.ts) change it; the
// tabs and the views read it.
import type { HistoryEntry, LoadedWorkspace, RecentWorkspace } from '$lib/types';
import { page } from './page.svelte';

class SessionState {
  // Replaced whole, never changed in place (a large tree stays cheap to show).
  workspace = $state.raw<LoadedWorkspace | null>(null);
  activeEnvId = $state<string | null>(null);
  // The page's restoring flag: a workspace is being opened.
  get restoring(): boolean {
    return page.restoring;
  }
  set restoring(v: boolean) {
    page.restoring = v;
  }
  history = $state.raw<HistoryEntry[]>([]);
  historyPaused = $state(false);
  recents = $state<RecentWorkspace[]>([]);
  // The pair last sent with `set_active_workspace`; undefined before the first.
  lastPointer: string | undefined = undefined;
}

export const session = new SessionState();
