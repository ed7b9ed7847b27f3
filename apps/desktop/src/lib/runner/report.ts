// The collection run report: its default file name and the self-contained HTML
// document saved by "Download report". Loads nothing from outside.
import {
  STATUS_CLASSES,
  STATUS_GLYPH,
  failureCount,
  formatDuration,
  plural,
  statusWord,
  summarize,
  type CollectionRun,
  type RunItem
} from './run';

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

export function slug(name: string): string {
  const s = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return s === '' ? 'run' : s;
}

const two = (n: number) => String(n).padStart(2, '0');

export function reportFileName(folderName: string, startedAt: number): string {
  const d = new Date(startedAt);
  const stamp = `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}`;
  return `run-report-${slug(folderName)}-${stamp}.html`;
}

export const localTime = (ms: number) => new Date(ms).toLocaleString();

const STYLE = `
:root{--page:#f9f9f7;--surface:#fcfcfb;--ink:#0b0b0b;--ink2:#52514e;--muted:#898781;--hair:#e1e0d9;--frame:rgba(11, 11, 11, 0.1);--accent:#0bb3ac;--good:#0ca30c;--good-text:#006300;--danger:#d03b3b;--warn-text:#9a6700;--sans:system-ui, -apple-system, "Segoe UI", sans-serif;--mono:ui-monospace, SFMono-Regular, Menlo, Consolas, monospace}
*,*::before,*::after{box-sizing:border-box}
body{margin:0;background:var(--page);color:var(--ink);font-family:var(--sans);font-size:14px;line-height:1.5}
main{max-width:900px;margin:0 auto;padding:40px 24px 24px}
.brand{font-size:12px;font-weight:600;letter-spacing:0.04em;text-transform:uppercase;color:var(--accent);margin:0 0 6px}
h1{font-size:26px;line-height:1.2;margin:0 0 6px}
.meta{color:var(--ink2);margin:0}
.badge{display:inline-block;border-radius:999px;border:1px solid currentColor;padding:1px 8px;font-size:12px;font-weight:600}
.badge.cancelled{color:var(--warn-text)}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(120px,1fr));gap:12px;margin:24px 0 12px}
.tile{background:var(--surface);border:1px solid var(--frame);border-radius:10px;padding:12px 14px}
.tile .label{font-size:12px;color:var(--muted);display:flex;align-items:center;gap:6px;margin:0}
.tile .value{font-size:24px;font-weight:600;margin:0}
.tile .value small{font-size:13px;font-weight:normal;color:var(--ink2)}
.dot{width:8px;height:8px;border-radius:50%;background:var(--muted);display:inline-block}
.dot.good{background:var(--good)}.dot.bad{background:var(--danger)}.dot.warn{background:#ec835a}
.meter{height:6px;margin-top:10px;border-radius:999px;background:var(--hair);overflow:hidden}
.meter>div{height:100%;background:var(--good)}
.meter.bad>div{background:var(--danger)}
.chips{display:flex;flex-wrap:wrap;gap:8px;list-style:none;padding:0;margin:0 0 24px}
.chips li{background:var(--surface);border:1px solid var(--frame);border-radius:999px;padding:2px 10px;font-size:12px;color:var(--ink2);font-variant-numeric:tabular-nums}
.table-wrap{background:var(--surface);border:1px solid var(--frame);border-radius:10px;overflow-x:auto}
table{width:100%;border-collapse:collapse;font-size:13px}
th{text-align:left;font-size:11px;font-weight:600;letter-spacing:0.04em;text-transform:uppercase;color:var(--muted);padding:10px 12px;border-bottom:1px solid var(--hair)}
td{padding:8px 12px;border-bottom:1px solid var(--hair);vertical-align:top}
tbody tr:last-child td{border-bottom:none}
td.num,td.mono{font-family:var(--mono);font-variant-numeric:tabular-nums;white-space:nowrap}
td.status{white-space:nowrap;font-weight:600}
tr.ok td.status{color:var(--good-text)}
tr.failed td.status,tr.error td.status{color:var(--danger)}
tr.skipped td{color:var(--muted)}
.path{display:block;font-size:11px;color:var(--muted)}
tr.iter-head td{padding:12px 12px 4px;font-size:11px;font-weight:600;letter-spacing:0.04em;text-transform:uppercase;color:var(--accent)}
td.bad{color:var(--danger)}
tr.detail td{padding:0 12px 10px;border-bottom:1px solid var(--hair)}
tr.detail summary{font-size:12px;color:var(--ink2);cursor:pointer}
tr.detail ul{margin:6px 0 0;padding-left:20px;font-size:12px}
tr.detail li{color:var(--danger);font-family:var(--mono);word-break:break-all}
footer{margin-top:16px;font-size:12px;color:var(--muted);display:flex;flex-wrap:wrap;gap:4px 16px}
@media print{body{background:#fff}.tile,.table-wrap,.chips li{border-color:var(--hair)}}
`;

function tile(label: string, value: string, dot?: 'good' | 'bad' | 'warn', small?: string, extra = ''): string {
  const dotHtml = dot ? `<span class="dot ${dot}"></span>` : '';
  const smallHtml = small !== undefined ? ` <small>${escapeHtml(small)}</small>` : '';
  return `<div class="tile"><p class="label">${dotHtml}${escapeHtml(label)}</p><p class="value">${value}${smallHtml}</p>${extra}</div>`;
}

function itemRows(item: RunItem): string {
  const e = escapeHtml;
  const failed = item.tests.filter((t) => !t.passed);
  const codeBad = item.code !== undefined && item.code >= 400 ? ' bad' : '';
  const testsCell =
    item.tests.length === 0 ? '—' : `${item.tests.length - failed.length}/${item.tests.length}`;
  let html =
    `<tr class="${item.status}">` +
    `<td class="status">${STATUS_GLYPH[item.status]} ${statusWord(item)}</td>` +
    `<td class="mono">${e(item.method)}</td>` +
    `<td>${e(item.name)}<span class="path">${e(item.path)}</span></td>` +
    `<td class="num${codeBad}">${item.code ?? '—'}</td>` +
    `<td class="num">${item.timingMs !== undefined ? formatDuration(item.timingMs) : '—'}</td>` +
    `<td class="num${failed.length > 0 ? ' bad' : ''}">${testsCell}</td>` +
    `</tr>`;
  if (failed.length > 0 || item.error) {
    const lines = failed.map((t) => `<li>✕ ${e(t.name)}${t.error ? ` — ${e(t.error)}` : ''}</li>`);
    if (item.error) lines.push(`<li>! ${e(item.error)}</li>`);
    html +=
      `<tr class="detail"><td colspan="6"><details open><summary>${plural(failureCount(item), 'failure')}</summary>` +
      `<ul>${lines.join('')}</ul></details></td></tr>`;
  }
  return html;
}

// The whole document; `generatedAt` defaults to now.
export function renderReport(run: CollectionRun, generatedAt = Date.now()): string {
  const e = escapeHtml;
  const s = summarize(run);
  const notSkipped = s.total - s.skipped;
  const tests = s.testsPassed + s.testsFailed;

  const meta = [`Started ${e(localTime(run.startedAt))}`];
  if (s.wallMs !== null) meta.push(formatDuration(s.wallMs));
  meta.push(plural(run.iterations, 'iteration'));
  if (run.cancelled) meta.push('<span class="badge cancelled">⚠ cancelled</span>');

  const tiles = [
    tile('Requests', String(notSkipped), undefined, s.skipped > 0 ? `+${s.skipped} skipped` : undefined),
    tile('Passed', String(s.passed), 'good'),
    tile('Failed', String(s.failed), 'bad'),
    tile('Errored', String(s.errored), 'warn')
  ];
  if (tests > 0) {
    const pct = Math.round((s.testPassRate ?? 0) * 100);
    tiles.push(
      tile(
        'Tests',
        `${s.testsPassed}/${tests}`,
        undefined,
        `${pct}%`,
        `<div class="meter${s.testsFailed > 0 ? ' bad' : ''}"><div style="width:${pct}%"></div></div>`
      )
    );
  }

  const chips = STATUS_CLASSES.filter((c) => s.byClass[c.key] > 0).map(
    (c) => `<li>${s.byClass[c.key]} × ${c.label}</li>`
  );
  if (s.errored > 0) chips.push(`<li>${s.errored} × no response</li>`);

  const body: string[] = [];
  let iteration = 0;
  for (const item of run.items) {
    if (run.iterations > 1 && item.iteration !== iteration) {
      iteration = item.iteration;
      body.push(`<tr class="iter-head"><td colspan="6">Iteration ${iteration}</td></tr>`);
    }
    body.push(itemRows(item));
  }

  const foot = ['<span>Generated by Orvanel</span>', `<span>${e(localTime(generatedAt))}</span>`];
  if (s.avgRequestMs !== null) foot.push(`<span>avg request ${formatDuration(s.avgRequestMs)}</span>`);
  foot.push(`<span>total request time ${formatDuration(s.totalRequestMs)}</span>`);

  return (
    '<!doctype html>\n' +
    '<html lang="en">\n<head>\n<meta charset="utf-8">\n' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">\n' +
    `<title>Run report — ${e(run.folderName)}</title>\n<style>${STYLE}</style>\n</head>\n<body>\n<main>\n` +
    `<header><p class="brand">Orvanel · Run report</p><h1>${e(run.folderName)}</h1>` +
    `<p class="meta">${meta.join(' · ')}</p></header>\n` +
    `<section class="tiles">${tiles.join('')}</section>\n` +
    `<ul class="chips">${chips.join('')}</ul>\n` +
    '<div class="table-wrap"><table><thead><tr><th>Status</th><th>Method</th><th>Name</th><th>Code</th><th>Time</th><th>Tests</th></tr></thead>' +
    `<tbody>${body.join('')}</tbody></table></div>\n` +
    `<footer>${foot.join('')}</footer>\n</main>\n</body>\n</html>\n`
  );
}
