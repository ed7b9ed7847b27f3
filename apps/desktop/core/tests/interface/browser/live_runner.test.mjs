// The collection runner in Chromium against the real bridge and a loopback
// API: a folder run once per row of a CSV data file with scripts, tests and
// chained values; a run stopped midway; the HTML report saved through the
// dialog stand-in and opened again in the browser.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { until, tempDir, browser, pastGate } from './harness.mjs';
import { startHttpPeer } from './live_peers.mjs';
import { workspaceWith } from './live_workspace.mjs';

const api = await startHttpPeer();
after(() => api.stop());
const base = `http://127.0.0.1:${api.port}`;

const statuses = (dialog) =>
  dialog.getByRole('list', { name: 'Run results' }).locator('li').evaluateAll((rows) => rows.map((r) => r.dataset.status));

async function openRunner(page, folder) {
  await page.getByRole('treeitem', { name: folder }).first().click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Run folder' }).click();
  const dialog = page.getByRole('dialog', { name: 'Run collection' });
  await dialog.waitFor();
  return dialog;
}

test('a folder runs once per data row with scripts, tests and chained values, and its report opens again', async () => {
  const first = {
    method: 'GET',
    url: `${base}/item?user={{user}}`,
    postScript: 'ov.test("status ok", () => ov.expect(ov.response.code).to.equal(200));\nov.environment.set("token", "t" + ov.response.json().n);'
  };
  const second = {
    method: 'GET',
    url: `${base}/echo/{{token}}`,
    postScript: 'ov.test("chained", () => ov.expect(ov.response.json().url).to.match(/t\\d+/));\nov.test("fails <always>", () => ov.expect(1).to.equal(2));'
  };
  const { bridge, page, problems } = await workspaceWith([
    ['api', 'first', 'http', first],
    ['api', 'second', 'http', second],
    ['api', 'teapot', 'http', { method: 'GET', url: `${base}/status/418` }],
    ['api', 'socket', 'ws', { url: 'ws://127.0.0.1:1/' }]
  ]);
  try {
    const dialog = await openRunner(page, 'api');
    await dialog.getByRole('heading', { name: 'Run api' }).waitFor();
    await dialog.getByText('WebSocket/SSE/gRPC/MCP requests are skipped.', { exact: false }).waitFor();

    // A CSV data file through the file dialog stand-in: two rows, two iterations.
    const data = join(tempDir(), 'users.csv');
    writeFileSync(data, 'user,\n ann ,x\n\n"b, ob"\n');
    await bridge.api('POST', '/test/dialogs', { answers: [data] });
    await dialog.getByRole('button', { name: 'Data file…' }).click();
    await dialog.getByText('2 rows').waitFor();
    assert.equal(await dialog.getByRole('spinbutton', { name: 'Iterations' }).isDisabled(), true);

    api.seen.length = 0;
    await dialog.getByRole('button', { name: 'Run', exact: true }).click();
    const consent = page.getByRole('dialog', { name: 'Enable 2 scripts?' });
    await consent.waitFor();
    await consent.getByRole('button', { name: 'Enable & run' }).click();
    await dialog.getByRole('button', { name: 'Re-run' }).waitFor();

    assert.deepEqual(await statuses(dialog), ['ok', 'failed', 'skipped', 'ok', 'ok', 'failed', 'skipped', 'ok']);
    assert.deepEqual(api.seen.map((s) => s.url), [
      '/item?user=ann',
      '/echo/t1',
      '/status/418',
      api.seen[3].url,
      '/echo/t4',
      '/status/418'
    ]);
    assert.match(api.seen[3].url, /^\/item\?user=b(,|%2C)(%20|\+)ob$/);
    await dialog.getByText('4/6 requests ok').waitFor();
    await dialog.getByText('4/6 tests · 67%').waitFor();
    await dialog.getByTitle('418 I’m a teapot').waitFor();

    // The in-dialog report, then the saved file.
    await dialog.getByRole('button', { name: 'View report' }).click();
    await dialog.getByRole('heading', { name: 'Report api' }).waitFor();
    await dialog.getByText('Iteration 2').waitFor();
    // The view reads as the saved file does.
    assert.equal(await dialog.locator('.tile .tv').first().textContent(), '6 +2 skipped');
    const saved = join(tempDir(), 'report.html');
    await bridge.api('POST', '/test/dialogs', { answers: [saved] });
    await dialog.getByRole('button', { name: 'Download report' }).click();
    await dialog.getByText('Report saved').waitFor();
    const save = (await bridge.log()).dialogs.at(-1);
    assert.equal(save.kind, 'save');
    assert.match(save.defaultName, /^run-report-api-\d{8}-\d{4}\.html$/);
    const html = readFileSync(saved, 'utf8');
    assert.ok(html.includes('fails &lt;always&gt;'));

    const report = await browser.newPage();
    const blocked = [];
    report.on('request', (r) => r.url().startsWith('file:') || blocked.push(r.url()));
    await report.goto(pathToFileURL(saved).href);
    assert.equal(await report.title(), 'Run report — api');
    assert.equal(await report.locator('h1').textContent(), 'api');
    assert.deepEqual(await report.locator('.tile .label').allTextContents(), ['Requests', 'Passed', 'Failed', 'Errored', 'Tests']);
    assert.equal(await report.locator('.tile .value').first().textContent(), '6 +2 skipped');
    assert.deepEqual(await report.locator('tr.iter-head').allTextContents(), ['Iteration 1', 'Iteration 2']);
    assert.deepEqual(await report.locator('.chips li').allTextContents(), ['4 × 2xx', '2 × 418']);
    assert.equal(await report.locator('tr.detail summary').first().textContent(), '1 failure');
    assert.deepEqual(blocked, []);
    await report.close();

    // Back, then closing forgets the run.
    await dialog.getByRole('button', { name: 'Back' }).click();
    await dialog.getByRole('button', { name: 'Close', exact: true }).last().click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('a run stopped midway skips the request in flight and the rest', async () => {
  const { bridge, page, problems } = await workspaceWith([
    ['slow', 'a', 'http', { method: 'GET', url: `${base}/fast` }],
    ['slow', 'b', 'http', { method: 'GET', url: `${base}/slow` }],
    ['slow', 'c', 'http', { method: 'GET', url: `${base}/fast` }]
  ]);
  try {
    const dialog = await openRunner(page, 'slow');
    await dialog.getByRole('spinbutton', { name: 'Iterations' }).fill('2');
    await dialog.getByRole('button', { name: 'Run', exact: true }).click();
    await until(async () => (await statuses(dialog))[1] === 'running', 'the slow request');
    assert.equal(await dialog.getByRole('button', { name: 'Close', exact: true }).last().isDisabled(), true);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.getByRole('button', { name: 'Re-run' }).waitFor();
    assert.deepEqual(await statuses(dialog), ['ok', 'skipped', 'skipped', 'skipped', 'skipped', 'skipped']);
    await dialog.getByText('cancelled').first().waitFor();
    await dialog.getByRole('button', { name: 'View report' }).click();
    await dialog.getByText('⚠ cancelled').waitFor();
    // The options were stored for the next run.
    assert.equal(await page.evaluate(() => localStorage.getItem('orvanel:runIterations')), '2');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test("a folder's own script is asked about before a run, then runs for each request below it", async () => {
  const { bridge, page, problems, folders } = await workspaceWith([['hooks', 'plain', 'http', { method: 'GET', url: `${base}/fast` }]]);
  try {
    const saved = await bridge.invoke('save_folder_settings', {
      path: folders.hooks,
      settings: { postScript: 'ov.test("folder ran", () => ov.expect(ov.response.code).to.equal(200));' }
    });
    assert.ok(!('err' in saved), JSON.stringify(saved));
    await page.reload();
    await page.getByRole('tree', { name: 'Requests' }).waitFor();
    await pastGate(page);
    const dialog = await openRunner(page, 'hooks');
    await dialog.getByRole('button', { name: 'Run', exact: true }).click();
    const consent = page.getByRole('dialog', { name: 'Enable this script?' });
    await consent.waitFor();
    await consent.getByRole('button', { name: 'Enable & run' }).click();
    await dialog.getByRole('button', { name: 'Re-run' }).waitFor();
    assert.deepEqual(await statuses(dialog), ['ok']);
    await dialog.getByText('1/1 tests · 100%').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
