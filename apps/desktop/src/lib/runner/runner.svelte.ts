// The page's collection run: one at a time, shown by the runner dialog. The
// loop goes through the same core commands as a single send.
import * as api from '$lib/api';
import { consent } from '$lib/send/consent';
import { activeEnvironment, session } from '$lib/stores/session.svelte';
import { uuid } from '$lib/defaults';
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

class RunnerState {
  run = $state.raw<CollectionRun | null>(null);
  source: RunnerSource = {
    workspace: () => session.workspace as unknown as WorkspaceLike | null,
    environment: () => activeEnvironment() as unknown as Json | null,
    consent
  };
  private engine = new CollectionRunner(
    {
      loadRequest: (path) => api.loadRequest(path) as Promise<Json>,
      buildSpec: (root, path, request, env, globals, extra) => api.buildSpec(root, path, request, env, globals, extra),
      executeRequest: (spec, id) => api.executeRequest(spec, id) as Promise<any>,
      cancelRequest: (id) => api.cancelRequest(id),
      consent: (scripts, reason) => this.source.consent(scripts, reason),
      newId: uuid,
      sleep: (ms) => new Promise((r) => setTimeout(r, ms))
    },
    (run) => this.show(run)
  );

  // The dialog follows the run once a frame, however many results came in
  // since the last one; the run's end is shown at once.
  private frame: number | null = null;
  private show(run: CollectionRun): void {
    if (!run.running || typeof requestAnimationFrame !== 'function') {
      if (this.frame !== null) cancelAnimationFrame(this.frame);
      this.frame = null;
      this.run = { ...run, items: run.items.slice() };
      return;
    }
    if (this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.run = { ...run, items: run.items.slice() };
    });
  }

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
