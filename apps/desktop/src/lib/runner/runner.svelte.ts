// The page's collection run: one at a time, shown by the runner dialog. The
// loop goes through the same core commands as a single send.
import * as api from '$lib/api';
import { ask } from '$lib/stores/page.svelte';
import { activeEnvironment, session } from '$lib/stores/session.svelte';
import { newId } from '$lib/live/format';
import { CollectionRunner, type WorkspaceLike } from './loop';
import type { CollectionRun, RunOptions, RunTarget } from './run';

type Json = Record<string, unknown>;

// Where the runner finds the open workspace, its active environment and the
// script consent of the send flow; the session wires these in.
export interface RunnerSource {
  workspace(): WorkspaceLike | null;
  environment(): Json | null;
  consent(scripts: string[], reason: string): Promise<boolean>;
}

// Consent for scripts not yet enabled (the send flow's question).
export async function askScriptConsent(scripts: string[], reason: string): Promise<boolean> {
  const texts = [...new Set(scripts.filter((s) => s.trim() !== ''))];
  if (texts.length === 0) return true;
  let untrusted: string[];
  try {
    untrusted = await api.untrustedScripts(texts);
  } catch {
    untrusted = texts;
  }
  if (untrusted.length === 0) return true;
  const one = untrusted.length === 1;
  const them = one ? 'it' : 'them';
  return new Promise((resolve) =>
    ask({
      title: one ? 'Enable this script?' : `Enable ${untrusted.length} scripts?`,
      message:
        `${reason}\n\n${one ? 'This script has' : 'These scripts have'} not been enabled. Scripts run automatically and can shape the outgoing request ` +
        `(and, if you've allowed secret access, read your resolved secrets). Review ${them} in the Pre-/Post-script tabs and ƒx values first — ` +
        `if you don't recognise or trust ${them}, cancel and delete ${them}. Better safe than sorry.`,
      confirmOnly: true,
      danger: true,
      confirmLabel: 'Enable & run',
      run: async () => {
        await api.trustScripts(untrusted).catch(() => {});
        resolve(true);
      },
      onCancel: () => resolve(false)
    })
  );
}

class RunnerState {
  run = $state.raw<CollectionRun | null>(null);
  source: RunnerSource = {
    workspace: () => session.workspace as unknown as WorkspaceLike | null,
    environment: () => activeEnvironment() as unknown as Json | null,
    consent: askScriptConsent
  };
  private engine = new CollectionRunner(
    {
      loadRequest: (path) => api.loadRequest(path) as Promise<Json>,
      buildSpec: (root, path, request, env, globals, extra) => api.buildSpec(root, path, request, env, globals, extra),
      executeRequest: (spec, id) => api.executeRequest(spec, id) as Promise<any>,
      cancelRequest: (id) => api.cancelRequest(id),
      consent: (scripts, reason) => this.source.consent(scripts, reason),
      newId,
      sleep: (ms) => new Promise((r) => setTimeout(r, ms))
    },
    (run) => (this.run = { ...run })
  );

  get running(): boolean {
    return this.run?.running === true;
  }

  start(target: RunTarget, options: RunOptions): Promise<void> {
    return this.engine.start(this.source.workspace(), this.source.environment(), target, options);
  }

  cancel(): void {
    this.engine.cancel();
  }

  // Closing the dialog forgets the run (never while it runs).
  clear(): void {
    if (!this.running) this.run = null;
  }
}

export const runner = new RunnerState();
