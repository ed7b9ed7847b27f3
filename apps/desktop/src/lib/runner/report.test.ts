import { describe, expect, it } from 'vitest';
import { formatDuration, progress, statusWord, summarize, type CollectionRun, type RunItem } from './run';
import { renderReport, reportFileName, slug } from './report';

const item = (over: Partial<RunItem>): RunItem => ({
  path: '/ws/a.yaml',
  name: 'a',
  method: 'GET',
  protocol: 'http',
  iteration: 1,
  status: 'ok',
  tests: [],
  ...over
});

const run = (items: RunItem[], over: Partial<CollectionRun> = {}): CollectionRun => ({
  folderName: 'API',
  running: false,
  cancelled: false,
  items,
  iterations: 1,
  startedAt: 1_000,
  finishedAt: 3_500,
  ...over
});

describe('durations and file names', () => {
  it.each([
    [0, '0ms'],
    [999, '999ms'],
    [1000, '1.0s'],
    [59999, '60.0s'],
    [60000, '1m 0s'],
    [125400, '2m 5s']
  ])('%d ms is %s', (ms, text) => expect(formatDuration(ms)).toBe(text));

  it('names the report after the folder and the local start time', () => {
    const start = new Date(2026, 2, 5, 9, 7).getTime();
    expect(reportFileName('My API / Beta', start)).toBe('run-report-my-api-beta-20260305-0907.html');
    expect(slug('*** ///')).toBe('run');
  });
});

describe('summary', () => {
  it('counts classes, tests, times and progress', () => {
    const r = run(
      [
        item({ code: 200, timingMs: 10, tests: [{ name: 't', passed: true }] }),
        item({ status: 'failed', code: 500, timingMs: 11, tests: [{ name: 'u', passed: false, error: 'no' }] }),
        item({ code: 402, timingMs: 20 }),
        item({ code: 418 }),
        item({ status: 'error', error: 'refused' }),
        item({ status: 'skipped', protocol: 'ws' })
      ],
      { finishedAt: undefined }
    );
    const s = summarize(r);
    expect(s).toMatchObject({ total: 6, passed: 3, failed: 1, errored: 1, skipped: 1, testsPassed: 1, testsFailed: 1 });
    expect(s.testPassRate).toBe(0.5);
    expect(s.wallMs).toBeNull();
    expect(s.totalRequestMs).toBe(41);
    expect(s.avgRequestMs).toBe(14); // 13.67 rounded
    expect(s.byClass).toEqual({ '2xx': 1, '3xx': 0, '4xx': 0, '5xx': 1, payment: 1, teapot: 1, other: 0 });
    expect(progress(r)).toEqual({ done: 5, total: 5, fraction: 1 });
    expect(statusWord(item({}))).toBe('ok');
    expect(statusWord(item({ tests: [{ name: 't', passed: true }] }))).toBe('passed');
  });

  it('shows an empty bar when everything is skipped', () => {
    expect(progress(run([item({ status: 'skipped' })]))).toEqual({ done: 0, total: 0, fraction: 0 });
  });
});

describe('HTML report', () => {
  it('escapes every text from the run and loads nothing from outside', () => {
    const html = renderReport(
      run(
        [
          item({
            name: '<b>&"x\'',
            status: 'failed',
            code: 404,
            timingMs: 5,
            tests: [{ name: 'a<b', passed: false, error: 'x & y' }],
            error: '<script>'
          })
        ],
        { folderName: 'F&<>' }
      )
    );
    expect(html.startsWith('<!doctype html>\n<html lang="en">')).toBe(true);
    expect(html).toContain('<title>Run report — F&amp;&lt;&gt;</title>');
    expect(html).toContain('&lt;b&gt;&amp;&quot;x&#39;');
    expect(html).toContain('<li>✕ a&lt;b — x &amp; y</li><li>! &lt;script&gt;</li>');
    expect(html).toContain('<summary>2 failures</summary>');
    expect(html).toContain('<td class="num bad">404</td>');
    expect(html).not.toMatch(/<script|<link|src=|https?:/);
  });

  it('shows iterations, skipped counts, tests, chips and the cancelled badge', () => {
    const html = renderReport(
      run(
        [
          item({ code: 200, timingMs: 1500, tests: [{ name: 't', passed: true }] }),
          item({ iteration: 2, status: 'error', error: 'down' }),
          item({ iteration: 2, status: 'skipped' })
        ],
        { iterations: 2, cancelled: true }
      )
    );
    expect(html).toContain('<tr class="iter-head"><td colspan="6">Iteration 1</td></tr>');
    expect(html).toContain('Iteration 2');
    expect(html).toContain('2.5s · 2 iterations · <span class="badge cancelled">⚠ cancelled</span>');
    expect(html).toContain('<p class="value">2 <small>+1 skipped</small></p>');
    expect(html).toContain('<p class="value">1/1 <small>100%</small></p><div class="meter"><div style="width:100%"></div></div>');
    expect(html).toContain('<ul class="chips"><li>1 × 2xx</li><li>1 × no response</li></ul>');
    expect(html).toContain('<span>avg request 1.5s</span><span>total request time 1.5s</span>');
    expect(html).toContain('<td class="status">– skipped</td>');
  });

  it('has no iteration rows, no tests tile and the singular for one iteration', () => {
    const html = renderReport(run([item({ code: 301 })]));
    expect(html).not.toContain('class="iter-head"');
    expect(html).not.toContain('<p class="label">Tests');
    expect(html).toContain(' · 1 iteration</p>');
  });
});
