// The collection run: the requests below a folder, the script consent before a
// run, and the sending loop (one request in flight at a time). The commands are
// handed in, so the loop runs the same against the core and in tests.
import { errorText } from '$lib/api';
import { sameRoot } from '$lib/defaults';
import { folderChain } from '$lib/workspaceTree';
import type { CollectionRun, RunItem, RunOptions, RunTarget, TestResult } from './run';

type Json = Record<string, unknown>;

export interface VariableLike {
  key: string;
  value: string;
  enabled?: boolean;
  secret?: boolean;
  script?: boolean;
  reference?: string;
}

interface SettingsLike {
  variables?: VariableLike[];
  preScript?: string;
  postScript?: string;
}

// A folder of the tree carries its settings among its own fields.
export interface TreeNodeLike extends SettingsLike {
  type: 'request' | 'folder';
  name: string;
  path: string;
  protocol?: string;
  method?: string;
  nodes?: TreeNodeLike[];
}

export interface WorkspaceLike {
  root: string;
  globals: VariableLike[];
  nodes: TreeNodeLike[];
  rootSettings?: SettingsLike;
}

export interface ResponseLike {
  status: number;
  timingMs: number;
  tests?: TestResult[];
  envChanges?: Record<string, string>;
  scriptError?: string | null;
}

export interface RunnerCommands {
  loadRequest(path: string): Promise<Json>;
  buildSpec(root: string, path: string, request: Json, env: unknown, globals: VariableLike[], extra: VariableLike[][]): Promise<unknown>;
  executeRequest(spec: unknown, requestId: string): Promise<ResponseLike>;
  cancelRequest(requestId: string): Promise<unknown>;
  // Consent for the scripts of a run: true when they may run.
  consent(scripts: string[], reason: string): Promise<boolean>;
  newId(): string;
  sleep(ms: number): Promise<void>;
}

export const RUN_REASON = "You're about to run a folder of requests.";

interface Planned {
  node: TreeNodeLike;
  chain: SettingsLike[]; // folders above the request, outermost first
}

function flatten(nodes: TreeNodeLike[], chain: SettingsLike[], out: Planned[]): Planned[] {
  for (const n of nodes) {
    if (n.type === 'folder') flatten(n.nodes ?? [], [...chain, n], out);
    else out.push({ node: n, chain });
  }
  return out;
}

// The requests of a target in display order, each with the folders above it.
export function plannedRequests(ws: WorkspaceLike, target: RunTarget): Planned[] {
  if (sameRoot(target.path, ws.root)) return flatten(ws.nodes, [], []);
  const chain = folderChain(ws.nodes, target.path);
  return chain ? flatten(chain[chain.length - 1].nodes ?? [], chain, []) : [];
}

const joinScripts = (parts: (string | undefined)[]) =>
  parts.filter((s): s is string => !!s && s.trim() !== '').join('\n');

const valueScripts = (vars: VariableLike[] | undefined) =>
  (vars ?? []).filter((v) => v.enabled !== false && v.script && v.value.trim() !== '').map((v) => v.value);

// Whether a value script is in the scope of a request below `chain` (the
// request's own variables aside).
const hasValueScripts = (ws: WorkspaceLike, env: Json | null, chain: SettingsLike[]) =>
  [ws.globals, ws.rootSettings?.variables, (env as { variables?: VariableLike[] } | null)?.variables, ...chain.map((l) => l.variables)].some(
    (vars) => valueScripts(vars).length > 0
  );

// The texts a run asks consent for: each loaded request's combined scripts and
// the value scripts in its scope.
export function scriptsOfRun(ws: WorkspaceLike, env: { variables?: VariableLike[] } | null, loaded: { planned: Planned; request: Json }[]): string[] {
  const texts: string[] = [];
  for (const { planned, request } of loaded) {
    const levels: SettingsLike[] = [ws.rootSettings ?? {}, ...planned.chain];
    texts.push(joinScripts([...levels.map((l) => l.preScript), request.preScript as string | undefined]));
    texts.push(joinScripts([...levels.map((l) => l.postScript), request.postScript as string | undefined]));
    texts.push(
      ...valueScripts(ws.globals),
      ...planned.chain.flatMap((l) => valueScripts(l.variables)),
      ...valueScripts(env?.variables),
      ...valueScripts(request.variables as VariableLike[] | undefined)
    );
  }
  return texts.filter((t) => t.trim() !== '');
}

const asVariables = (map: Record<string, string>): VariableLike[] =>
  Object.entries(map).map(([key, value]) => ({ key, value, enabled: true, secret: false, script: false, reference: '' }));

type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

const settled = <T>(p: Promise<T>): Promise<Outcome<T>> =>
  p.then(
    (value) => ({ ok: true as const, value }),
    (error) => ({ ok: false as const, error })
  );

// The requests read before a run are read this many at a time.
const PREPARE_LOADS = 6;

// `work` for each of `list`, at most `width` at a time, the results in the list's order.
async function inTurns<T, R>(list: T[], width: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(list.length);
  let next = 0;
  const lane = async () => {
    while (next < list.length) {
      const i = next++;
      out[i] = await work(list[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, list.length) }, lane));
  return out;
}

function unwrap<T>(o: Outcome<T>): T {
  if (!o.ok) throw o.error;
  return o.value;
}

// A spec whose scripts are blank: sending it changes no chained value.
const hasScripts = (spec: unknown) => {
  const s = (spec ?? {}) as { preScript?: unknown; postScript?: unknown };
  return [s.preScript, s.postScript].some((t) => typeof t === 'string' && t.trim() !== '');
};

// The spec of the next request of a run, built while the one before it is in
// flight, with the chained values of that moment.
interface Ahead {
  index: number;
  spec: Promise<Outcome<unknown> | null>;
  chainedKey: string;
}

// One run: `state` is the run shown by the dialog; `changed` is told after each
// change (a store assigns it to its $state there).
export class CollectionRunner {
  run: CollectionRun | null = null;
  private cancelFlag = false;
  private currentId: string | null = null;

  constructor(
    private commands: RunnerCommands,
    private changed: (run: CollectionRun) => void = () => {}
  ) {}

  private preparing = false;

  get running(): boolean {
    return this.run?.running === true;
  }

  // Prepares and runs; resolves when the loop has ended (or nothing ran). A
  // start while another prepares (asks consent) or runs does nothing.
  async start(ws: WorkspaceLike | null, env: Json | null, target: RunTarget, options: RunOptions): Promise<void> {
    if (!ws || this.running || this.preparing) return;
    this.preparing = true;
    try {
      if (await this.prepare(ws, env, target, options)) await this.loop(ws, env, this.run!, this.rows, options.delayMs);
    } finally {
      this.preparing = false;
    }
  }

  private rows: Record<string, string>[] = [];
  private plan: Planned[] = [];

  private async prepare(ws: WorkspaceLike, env: Json | null, target: RunTarget, options: RunOptions): Promise<boolean> {
    const rows = options.data && options.data.length > 0
      ? options.data
      : Array.from({ length: Math.max(1, Math.floor(options.iterations) || 1) }, () => ({}));
    const planned = plannedRequests(ws, target);
    // A request that cannot be loaded asks nothing; the loop reports it.
    const loaded = (await inTurns(planned, PREPARE_LOADS, (p) => settled(this.commands.loadRequest(p.node.path))))
      .map((o, i) => (o.ok ? { planned: planned[i], request: o.value } : null))
      .filter((l): l is { planned: Planned; request: Json } => l !== null);
    const texts = scriptsOfRun(ws, env as { variables?: VariableLike[] } | null, loaded);
    if (!(await this.commands.consent(texts, RUN_REASON))) return false;

    const items: RunItem[] = [];
    rows.forEach((_, i) => {
      for (const p of planned)
        items.push({
          path: p.node.path,
          name: p.node.name,
          method: p.node.method ?? '',
          protocol: p.node.protocol ?? 'http',
          iteration: i + 1,
          status: (p.node.protocol ?? 'http') === 'http' ? 'pending' : 'skipped',
          tests: []
        });
    });
    const run: CollectionRun = {
      folderName: target.name,
      running: true,
      cancelled: false,
      items,
      iterations: rows.length,
      startedAt: Date.now()
    };
    this.run = run;
    this.rows = rows;
    this.plan = planned;
    this.cancelFlag = false;
    this.currentId = null;
    this.changed(run);
    return true;
  }

  cancel(): void {
    if (!this.running) return;
    this.cancelFlag = true;
    if (this.currentId) this.commands.cancelRequest(this.currentId).catch(() => {});
  }

  private update(run: CollectionRun, index: number, item: RunItem): void {
    run.items[index] = item;
    this.changed(run);
  }

  // The spec of item `index` built now, unless a value script is in its scope.
  private buildAhead(ws: WorkspaceLike, env: Json | null, index: number, loaded: Promise<Outcome<Json>>, extra: VariableLike[][], chainedKey: string): Ahead | null {
    const planned = this.plan[index % Math.max(1, this.plan.length)];
    if (!planned || hasValueScripts(ws, env, planned.chain)) return null;
    const path = planned.node.path;
    const spec = loaded.then((o) =>
      o.ok && valueScripts(o.value.variables as VariableLike[] | undefined).length === 0
        ? settled(this.commands.buildSpec(ws.root, path, o.value, env, ws.globals, extra))
        : null
    );
    return { index, spec, chainedKey };
  }

  private async loop(ws: WorkspaceLike, env: Json | null, run: CollectionRun, rows: Record<string, string>[], delayMs: number) {
    const chained: Record<string, string> = {};
    // Without a delay the next two requests are read while one is sent, and the
    // next one's spec is built then too when building it early gives the spec
    // that building it in turn would: the request in flight has no scripts (so
    // it chains no value) and no value script is in the next one's scope. A run
    // with a delay reads and builds each request after the wait.
    const early = delayMs <= 0;
    const loads = new Map<number, Promise<Outcome<Json>>>();
    const load = (index: number) => {
      let p = loads.get(index);
      if (!p) loads.set(index, (p = settled(this.commands.loadRequest(run.items[index].path))));
      return p;
    };
    const next = (index: number) => {
      let j = index + 1;
      while (j < run.items.length && run.items[j].status === 'skipped') j++;
      return j < run.items.length ? j : -1;
    };
    const extraOf = (index: number) => [asVariables(chained), asVariables(rows[run.items[index].iteration - 1] ?? {})];
    let ahead: Ahead | null = null;
    for (let i = 0; i < run.items.length; i++) {
      const base = run.items[i];
      if (base.status === 'skipped') continue;
      if (this.cancelFlag) {
        this.update(run, i, { ...base, status: 'skipped' });
        continue;
      }
      this.update(run, i, { ...base, status: 'running' });
      const built = ahead?.index === i ? ahead : null;
      ahead = null;
      try {
        const loaded = load(i);
        loads.delete(i);
        const following = early ? next(i) : -1;
        if (following >= 0) {
          load(following);
          const after = next(following);
          if (after >= 0) load(after);
        }
        const request = unwrap(await loaded);
        const chainedKey = JSON.stringify(chained);
        const prebuilt = built && built.chainedKey === chainedKey ? await built.spec : null;
        const spec = unwrap(prebuilt ?? (await settled(this.commands.buildSpec(ws.root, base.path, request, env, ws.globals, extraOf(i)))));
        // A cancel pressed while the request was being prepared had nothing to reach.
        if (this.cancelFlag) {
          this.update(run, i, { ...base, status: 'skipped' });
          continue;
        }
        const id = this.commands.newId();
        this.currentId = id;
        const sent = this.commands.executeRequest(spec, id);
        if (following >= 0 && !hasScripts(spec)) ahead = this.buildAhead(ws, env, following, load(following), extraOf(following), chainedKey);
        const response = await sent;
        Object.assign(chained, response.envChanges ?? {});
        const tests = response.tests ?? [];
        const scriptError = response.scriptError ?? undefined;
        this.update(run, i, {
          ...base,
          status: tests.some((t) => !t.passed) || scriptError ? 'failed' : 'ok',
          code: response.status,
          timingMs: response.timingMs,
          tests,
          ...(scriptError ? { error: scriptError } : {})
        });
      } catch (failure) {
        const text = errorText(failure);
        if (this.cancelFlag && text.toLowerCase().includes('cancel')) this.update(run, i, { ...base, status: 'skipped' });
        else this.update(run, i, { ...base, status: 'error', error: text });
      } finally {
        this.currentId = null;
      }
      if (delayMs > 0 && !this.cancelFlag) await this.commands.sleep(delayMs);
    }
    run.running = false;
    run.cancelled = this.cancelFlag;
    run.finishedAt = Date.now();
    this.changed(run);
  }
}
