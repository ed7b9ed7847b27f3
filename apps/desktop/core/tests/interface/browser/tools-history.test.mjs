// The History section with the page clock fixed: entries appended through the
// core, grouped by local day, deleted, cleared, and recording paused.
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until, tempDir, acceptTerms, shownNotice } from './harness.mjs';
import { call, menuBelow, openWorkspacePage } from './tools-support.mjs';

const secs = (...parts) => Math.floor(new Date(...parts).getTime() / 1000);

test('history grouped by day, deleted by identity, paused across a restart and cleared', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const root = join(tempDir(), 'team');
    await call(bridge, 'create_workspace', { root, name: 'Team', seedSample: false });
    const path = await call(bridge, 'create_request', { dir: root, name: 'Probe', protocol: 'http' });
    const request = await call(bridge, 'load_request', { path });
    const spec = await call(bridge, 'build_spec', {
      root,
      path,
      request: { ...request, url: 'http://127.0.0.1:9/x' },
      env: null,
      globals: [],
      extra: []
    });
    const entry = (ts, name, method, url, status) => ({ ts, name, method, url, status, timingMs: 3, spec });
    // Appended oldest first: the list comes back newest first.
    const entries = [
      entry(secs(2025, 11, 31, 10, 0), 'Old year', 'GET', 'http://127.0.0.1:9/a', 301),
      entry(secs(2026, 2, 2, 12, 0), 'Spring', 'PUT', 'http://127.0.0.1:9/b', 0),
      entry(secs(2026, 11, 14, 23, 59), 'Late', 'POST', 'http://127.0.0.1:9/c', 404),
      entry(secs(2026, 11, 15, 0, 1), '', 'GET', 'http://127.0.0.1:9/early', 200),
      entry(secs(2026, 11, 15, 8, 0), 'Twin', 'DELETE', 'http://127.0.0.1:9/t', 204),
      entry(secs(2026, 11, 15, 8, 0), 'Twin', 'DELETE', 'http://127.0.0.1:9/t', 204)
    ];
    for (const e of entries) await call(bridge, 'append_history', { workspaceRoot: root, entry: e });
    const file = join(root, '.orvanel', 'history.jsonl');
    assert.equal(readFileSync(file, 'utf8').trim().split('\n').length, 6);

    const { page, problems } = await openWorkspacePage(bridge, root, [], (page) =>
      page.clock.setFixedTime(new Date(2026, 11, 15, 9, 30))
    );
    const history = page.getByRole('region', { name: 'History' });
    const header = history.getByRole('button', { name: /^History( \(paused\))?$/ });
    await header.waitFor();
    await header.click();
    const labels = await page.evaluate(
      ([a, b]) => [
        new Date(a * 1000).toLocaleDateString(undefined, { day: '2-digit', month: 'short' }),
        new Date(b * 1000).toLocaleDateString(undefined, { day: '2-digit', month: 'short', year: 'numeric' })
      ],
      [entries[1].ts, entries[0].ts]
    );
    assert.match(labels[1], /2025/);
    const groups = history.locator('button.group');
    await until(async () => (await groups.count()) === 4, 'four day groups');
    assert.deepEqual((await groups.allInnerTexts()).map((t) => t.trim()), ['Today', 'Yesterday', labels[0], labels[1]]);
    assert.equal(await history.locator('.row').count(), 0);

    // The section's "⋮" hangs its menu from its right edge and closes it when pressed
    // again (the menu, kept above the window's bottom, covers most of the button: the
    // press goes to the button itself).
    const sectionButton = history.getByRole('button', { name: 'History menu' });
    const menu = await menuBelow(page, sectionButton, 200, 4);
    await sectionButton.dispatchEvent('click');
    await menu.waitFor({ state: 'detached' });

    // Expand all: rows with method, status, name (or address) and time of day.
    await sectionButton.click();
    await page.getByRole('menuitem', { name: 'Expand all' }).click();
    const rows = history.locator('.row');
    await until(async () => (await rows.count()) === 6, 'every row');
    const texts = (await rows.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').replace(' ⋮', '').trim());
    assert.deepEqual(texts, [
      'DELETE 204 Twin 08:00',
      'DELETE 204 Twin 08:00',
      'GET 200 http://127.0.0.1:9/early 00:01',
      'POST 404 Late 23:59',
      'PUT — Spring 12:00',
      'GET 301 Old year 10:00'
    ]);
    assert.match(await rows.nth(3).getAttribute('title'), /^http:\/\/127\.0\.0\.1:9\/c\n.*2026.*23:59:00/);
    assert.match(await rows.nth(3).locator('.status').getAttribute('class'), /\berror\b/);
    assert.match(await rows.nth(2).locator('.status').getAttribute('class'), /\bsuccess\b/);
    assert.match(await rows.nth(5).locator('.status').getAttribute('class'), /\bredirect\b/);

    // The twins share one identity: one delete removes both lines. An entry's "⋮"
    // always opens a fresh menu.
    const entryButton = rows.first().getByRole('button', { name: 'History entry menu' });
    await menuBelow(page, entryButton, 220, 4);
    await entryButton.click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await until(async () => (await rows.count()) === 4, 'the twins to go');
    assert.equal(readFileSync(file, 'utf8').trim().split('\n').length, 4);
    assert.doesNotMatch(readFileSync(file, 'utf8'), /Twin/);

    // Opening an entry shows it in a tab of its own.
    await rows.nth(1).click();
    await page.getByText('Late', { exact: true }).nth(1).waitFor();

    // Pausing is kept across a restart of the page.
    await history.getByRole('button', { name: 'History menu' }).click();
    await page.getByRole('menuitem', { name: 'Pause recording' }).click();
    await history.getByRole('button', { name: /History \(paused\)/ }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('orvanel.historyPaused')), '1');
    await page.reload();
    await history.getByRole('button', { name: /History \(paused\)/ }).waitFor();
    await history.getByRole('button', { name: 'History menu' }).click();
    await page.getByRole('menuitem', { name: 'Resume recording' }).click();
    await until(async () => (await page.evaluate(() => localStorage.getItem('orvanel.historyPaused'))) === '', 'recording again');

    // Clearing asks first, then leaves nothing.
    await history.getByRole('button', { name: 'History menu' }).click();
    await page.getByRole('menuitem', { name: 'Clear history' }).click();
    const ask = page.getByRole('dialog', { name: 'Clear history?' });
    await ask.getByText('This will remove all history entries. This cannot be undone.').waitFor();
    await ask.getByRole('button', { name: 'Clear' }).click();
    await shownNotice(page, 'History cleared');
    await history.getByRole('button', { name: /^History( \(paused\))?$/ }).click();
    await history.getByText('No history yet.').waitFor();
    assert.ok(!existsSync(file) || readFileSync(file, 'utf8').trim() === '');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
