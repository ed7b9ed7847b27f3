import { describe, expect, it, vi } from 'vitest';
import { CollectionRunner, RUN_REASON, plannedRequests, type RunnerCommands, type TreeNodeLike, type WorkspaceLike } from './loop';

const req = (name: string, protocol = 'http'): TreeNodeLike => ({ type: 'request', name, path: `/ws/${name}.yaml`, protocol, method: 'GET' });

const ws: WorkspaceLike = {
  root: '/ws',
  globals: [{ key: 'g', value: 'ov.x()', script: true }],
  rootSettings: { preScript: 'root-pre' },
  nodes: [
    req('first'),
    { type: 'folder', name: 'f', path: '/ws/f', postScript: 'folder-post', nodes: [req('second'), req('live', 'ws')] },
    req('third')
  ]
};

function fake(over: Partial<RunnerCommands> = {}) {
  const log: string[] = [];
  const extras: unknown[] = [];
  let n = 0;
  const commands: RunnerCommands = {
    loadRequest: async (path) => ({ path, preScript: path.includes('first') ? 'own-pre' : '' }),
    buildSpec: async (_root, path, _r, _env, _g, extra) => {
      extras.push(extra);
      return { path };
    },
    executeRequest: async (spec) => {
      const path = (spec as { path: string }).path;
      log.push(path);
      return { status: 200, timingMs: 3, tests: [], envChanges: path.includes('first') ? { token: `t${log.length}` } : {} };
    },
    cancelRequest: async () => null,
    consent: async () => true,
    newId: () => `id${++n}`,
    sleep: async () => {},
    ...over
  };
  return { commands, log, extras };
}

describe('the requests of a run', () => {
  it('finds the target folder as roots compare, with the folders above each request', () => {
    const names = (target: string) => plannedRequests(ws, { path: target, name: '' }).map((p) => [p.node.name, p.chain.map((f) => f.postScript)]);
    expect(names('/ws/f/')).toEqual([
      ['second', ['folder-post']],
      ['live', ['folder-post']]
    ]);
    expect(names('/ws/')).toEqual([
      ['first', []],
      ['second', ['folder-post']],
      ['live', ['folder-post']],
      ['third', []]
    ]);
    expect(names('/ws/gone')).toEqual([]);
  });
});

describe('collection runner', () => {
  it('runs iteration-major, skips live protocols, chains values and passes data rows', async () => {
    const f = fake();
    const runner = new CollectionRunner(f.commands);
    await runner.start(ws, null, { path: '/ws', name: 'ws' }, { delayMs: 0, iterations: 1, data: [{ u: 'a' }, { u: 'b' }] });
    const run = runner.run!;
    expect(run.iterations).toBe(2);
    expect(run.items.map((i) => `${i.iteration}:${i.name}:${i.status}`)).toEqual([
      '1:first:ok', '1:second:ok', '1:live:skipped', '1:third:ok',
      '2:first:ok', '2:second:ok', '2:live:skipped', '2:third:ok'
    ]);
    expect(f.log).toHaveLength(6);
    // the second request sees the first one's value; the second iteration still sees it
    const second = f.extras[1] as { key: string; value: string }[][];
    expect(second[0]).toEqual([{ key: 'token', value: 't1', enabled: true, secret: false, script: false, reference: '' }]);
    expect(second[1][0]).toMatchObject({ key: 'u', value: 'a' });
    expect((f.extras[3] as { value: string }[][])[0][0].value).toBe('t1');
    expect((f.extras[3] as { value: string }[][])[1][0].value).toBe('b');
    expect(run.running).toBe(false);
    expect(run.cancelled).toBe(false);
    expect(run.finishedAt).toBeGreaterThanOrEqual(run.startedAt);
  });

  it('asks consent for the combined scripts and value scripts, and runs nothing when refused', async () => {
    let asked: string[] = [];
    const f = fake({ consent: async (texts, reason) => ((asked = texts), expect(reason).toBe(RUN_REASON), false) });
    const runner = new CollectionRunner(f.commands);
    await runner.start(ws, null, { path: '/ws/f', name: 'f' }, { delayMs: 0, iterations: 3 });
    expect(runner.run).toBeNull();
    expect(f.log).toEqual([]);
    expect(asked).toEqual(['root-pre', 'folder-post', 'ov.x()', 'root-pre', 'folder-post', 'ov.x()']);
  });

  it('reads the requests for consent several at a time, asking in tree order without those that fail to load', async () => {
    const many: WorkspaceLike = { root: '/ws', globals: [], nodes: Array.from({ length: 20 }, (_, i) => req(`r${i}`)) };
    let reading = 0;
    let most = 0;
    let asked: string[] = [];
    const f = fake({
      // Later requests answer sooner, so that answers come back out of order.
      loadRequest: async (path) => {
        reading++;
        most = Math.max(most, reading);
        const n = Number(/r(\d+)/.exec(path)![1]);
        await new Promise((r) => setTimeout(r, 20 - n));
        reading--;
        if (n === 7) throw 'unreadable';
        return { path, preScript: `pre ${n}` };
      },
      consent: async (texts) => ((asked = texts), false)
    });
    await new CollectionRunner(f.commands).start(many, null, { path: '/ws', name: 'ws' }, { delayMs: 0, iterations: 1 });
    expect(asked).toEqual(Array.from({ length: 20 }, (_, n) => `pre ${n}`).filter((t) => t !== 'pre 7'));
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(6);
  });

  it('ignores a second start while the first one waits for consent', async () => {
    let answer: (yes: boolean) => void = () => {};
    let asked = 0;
    const f = fake({ consent: () => (asked++, new Promise((r) => (answer = r))) });
    const runner = new CollectionRunner(f.commands);
    const first = runner.start(ws, null, { path: '/ws/f', name: 'f' }, { delayMs: 0, iterations: 1 });
    await vi.waitFor(() => expect(asked).toBe(1), { timeout: 10_000 });
    await runner.start(ws, null, { path: '/ws/f', name: 'f' }, { delayMs: 0, iterations: 1 });
    answer(true);
    await first;
    expect(asked).toBe(1);
    expect(f.log).toEqual(['/ws/second.yaml']);
  });

  it('records failed tests, script errors and command failures, then goes on', async () => {
    const f = fake({
      executeRequest: async (spec) => {
        const p = (spec as { path: string }).path;
        if (p.includes('second')) throw 'connection refused';
        if (p.includes('third')) return { status: 500, timingMs: 1, scriptError: 'boom' };
        return { status: 404, timingMs: 2, tests: [{ name: 'ok', passed: false, error: 'x' }] };
      }
    });
    const runner = new CollectionRunner(f.commands);
    await runner.start(ws, null, { path: '/ws', name: 'ws' }, { delayMs: 0, iterations: 0 });
    expect(runner.run!.items.map((i) => [i.status, i.code, i.error])).toEqual([
      ['failed', 404, undefined],
      ['error', undefined, 'connection refused'],
      ['skipped', undefined, undefined],
      ['failed', 500, 'boom']
    ]);
  });

  it('cancel skips the request in flight and everything after it', async () => {
    let release: (e: unknown) => void = () => {};
    const cancelled: string[] = [];
    const f = fake({
      executeRequest: (spec) =>
        (spec as { path: string }).path.includes('second')
          ? new Promise((_, reject) => (release = reject))
          : Promise.resolve({ status: 200, timingMs: 1 }),
      cancelRequest: async (id) => {
        cancelled.push(id);
        release('request cancelled');
      }
    });
    const runner = new CollectionRunner(f.commands);
    const done = runner.start(ws, null, { path: '/ws', name: 'ws' }, { delayMs: 0, iterations: 2 });
    await vi.waitFor(() => expect(runner.run?.items[1].status).toBe('running'), { timeout: 10_000 });
    // a second start while running does nothing
    await runner.start(ws, null, { path: '/ws', name: 'ws' }, { delayMs: 0, iterations: 1 });
    runner.cancel();
    await done;
    const run = runner.run!;
    expect(cancelled).toEqual(['id2']);
    expect(run.items.map((i) => i.status)).toEqual(['ok', 'skipped', 'skipped', 'skipped', 'skipped', 'skipped', 'skipped', 'skipped']);
    expect(run.cancelled).toBe(true);
  });

  it('a cancel pressed while a request is being prepared sends nothing more', async () => {
    let prepared: () => void = () => {};
    const f = fake({
      buildSpec: (_root, path) =>
        path.includes('second') ? new Promise((r) => (prepared = () => r({ path }))) : Promise.resolve({ path })
    });
    const runner = new CollectionRunner(f.commands);
    const done = runner.start(ws, null, { path: '/ws', name: 'ws' }, { delayMs: 0, iterations: 1 });
    await vi.waitFor(() => expect(runner.run?.items[1].status).toBe('running'), { timeout: 10_000 });
    runner.cancel();
    prepared();
    await done;
    expect(f.log).toEqual(['/ws/first.yaml']);
    expect(runner.run!.items.map((i) => i.status)).toEqual(['ok', 'skipped', 'skipped', 'skipped']);
    expect(runner.run!.cancelled).toBe(true);
  });

  it('waits the delay after each sent request, also the last', async () => {
    const waits: number[] = [];
    const f = fake({ sleep: async (ms) => void waits.push(ms) });
    await new CollectionRunner(f.commands).start(ws, null, { path: '/ws/f', name: 'f' }, { delayMs: 50, iterations: 1 });
    expect(waits).toEqual([50]);
  });

  it('runs nothing for a folder no longer in the tree', async () => {
    const f = fake();
    const runner = new CollectionRunner(f.commands);
    await runner.start(ws, null, { path: '/ws/gone', name: 'gone' }, { delayMs: 0, iterations: 1 });
    expect(runner.run!.items).toEqual([]);
    expect(runner.run!.running).toBe(false);
  });

  describe('reading ahead', () => {
    const before = (calls: string[], mark: string) => calls.slice(0, calls.indexOf(mark));
    const plain: WorkspaceLike = { root: '/ws', globals: [], nodes: [req('a'), req('b'), req('c')] };
    // Every call in order; request b's send waits until released.
    function traced(over: { scripts?: (path: string) => { preScript?: string; postScript?: string }; changes?: Record<string, string> } = {}) {
      const calls: string[] = [];
      const sent: unknown[] = [];
      const name = (path: string) => path.replace(/^\/ws\/|\.yaml$/g, '');
      const f = fake({
        loadRequest: async (path) => (calls.push(`load ${name(path)}`), { path }),
        buildSpec: async (_root, path, _r, _env, _g, extra) => {
          calls.push(`build ${name(path)} ${JSON.stringify(extra[0])}`);
          return { path, ...(over.scripts?.(path) ?? {}) };
        },
        executeRequest: async (spec) => {
          const path = (spec as { path: string }).path;
          calls.push(`send ${name(path)}`);
          sent.push(spec);
          await new Promise((r) => setTimeout(r, 5));
          calls.push(`done ${name(path)}`);
          return { status: 200, timingMs: 1, envChanges: path.includes('/a') ? (over.changes ?? {}) : {} };
        }
      });
      return { f, calls, sent };
    }

    it('reads and builds the next request while one without scripts is in flight, sending the same specs', async () => {
      const t = traced();
      const runner = new CollectionRunner(t.f.commands);
      await runner.start(plain, null, { path: '/ws', name: 'ws' }, { delayMs: 0, iterations: 1 });
      expect(runner.run!.items.map((i) => i.status)).toEqual(['ok', 'ok', 'ok']);
      // b and c are read, and b built, before a's response is in
      expect(before(t.calls, 'done a')).toEqual(expect.arrayContaining(['send a', 'load b', 'load c', 'build b []']));
      expect(before(t.calls, 'done a')).not.toContain('send b');
      expect(t.calls.filter((c) => c.startsWith('build'))).toEqual(['build a []', 'build b []', 'build c []']);
      expect(t.sent.map((s) => (s as { path: string }).path)).toEqual(['/ws/a.yaml', '/ws/b.yaml', '/ws/c.yaml']);
    });

    it('builds after the response when the request in flight has scripts, with the values they chained', async () => {
      const t = traced({ scripts: (p) => (p.includes('/a') ? { postScript: 'ov.environment.set("k", "v")' } : {}), changes: { k: 'v' } });
      await new CollectionRunner(t.f.commands).start(plain, null, { path: '/ws', name: 'ws' }, { delayMs: 0, iterations: 1 });
      expect(before(t.calls, 'done a')).toContain('load b');
      expect(before(t.calls, 'done a').filter((c) => c.startsWith('build b'))).toEqual([]);
      const chainedB = t.calls.filter((c) => c.startsWith('build b'));
      expect(chainedB).toHaveLength(1);
      expect(chainedB[0]).toContain('"key":"k","value":"v"');
    });

    it('builds nothing early when a value script is in scope', async () => {
      const t = traced();
      const scoped = { ...plain, globals: [{ key: 'g', value: 'ov.x()', script: true }] };
      await new CollectionRunner(t.f.commands).start(scoped, null, { path: '/ws', name: 'ws' }, { delayMs: 0, iterations: 1 });
      expect(before(t.calls, 'done a')).toContain('load b');
      expect(before(t.calls, 'done a').filter((c) => c.startsWith('build b'))).toEqual([]);
      expect(t.calls.filter((c) => c.startsWith('build b'))).toEqual(['build b []']);
    });

    it('with a delay reads each request after the wait', async () => {
      const t = traced();
      const f = { ...t.f.commands, sleep: async () => void t.calls.push('wait') };
      await new CollectionRunner(f).start(plain, null, { path: '/ws', name: 'ws' }, { delayMs: 10, iterations: 1 });
      expect(t.calls.slice(t.calls.indexOf('send a'), t.calls.indexOf('send b'))).toEqual(['send a', 'done a', 'wait', 'load b', 'build b []']);
    });
  });
});
