// Import from cURL in the page: the dialog opened from the workspace menu, a
// pasted multi-line command saved as a new request file of the workspace.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir, acceptTerms, stackLevel, shownNotice } from './harness.mjs';

const COMMAND = [
  "curl 'https://api.example.test/v1/items?page=2&q=a+b' \\",
  "  -H 'accept: application/json' \\",
  "  -H 'authorization: Bearer two words' \\",
  "  -b 'session=7f3a' \\",
  `  --data-raw '{"name":"it'\\''s"}'`
].join('\n');

test('a pasted command becomes a saved request in the workspace', async () => {
  const root = tempDir();
  const boot = await startBridge();
  assert.ok('ok' in (await boot.invoke('create_workspace', { root, name: 'Shop', seedSample: false })));
  await boot.stop();

  const bridge = await startBridge();
  await acceptTerms(bridge);
  try {
    const { page, problems } = await openPage(bridge.url);
    await bridge.api('POST', '/test/dialogs', { answers: [root] });
    await page.getByRole('button', { name: 'Open workspace' }).click();
    await page.getByRole('button', { name: 'Workspace menu' }).click();
    await page.getByRole('menuitem', { name: 'Import from cURL' }).click();

    const dialog = page.getByRole('dialog', { name: 'Import from cURL' });
    const folder = root.split('/').pop();
    assert.equal(
      (await dialog.locator('.hint').innerText()).trim(),
      `Paste a curl command — it's saved as a request in ${folder}.`
    );
    const importButton = dialog.getByRole('button', { name: 'Import' });
    assert.equal(await importButton.isDisabled(), true);
    // A dialog's level: below the menus (100).
    const level = await stackLevel(dialog);
    assert.ok(level >= 50 && level <= 70, `the dialog at level ${level}`);
    await dialog.getByPlaceholder('Request name').fill('  Create item ');
    assert.equal(await importButton.isDisabled(), true, 'no command yet');
    await dialog.getByLabel('curl command').fill(COMMAND);
    await importButton.click();
    await dialog.waitFor({ state: 'detached' });

    let file;
    await until(() => {
      file = readdirSync(root).find((f) => f.endsWith('.yaml') && f.toLowerCase().includes('create'));
      return !!file && readFileSync(join(root, file), 'utf8').includes('api.example.test');
    }, 'the request file: ' + readdirSync(root).join(', ') + ' ' + JSON.stringify(problems));
    const saved = await bridge.invoke('load_request', { path: join(root, file) });
    const r = saved.ok;
    assert.equal(r.name, 'Create item');
    assert.equal(r.protocol, 'http');
    assert.equal(r.method, 'POST');
    assert.equal(r.url, 'https://api.example.test/v1/items');
    assert.deepEqual(r.query, [
      { key: 'page', value: '2', enabled: true },
      { key: 'q', value: 'a b', enabled: true }
    ]);
    assert.deepEqual(r.headers, [
      { key: 'accept', value: 'application/json', enabled: true },
      { key: 'authorization', value: 'Bearer two words', enabled: true },
      { key: 'Cookie', value: 'session=7f3a', enabled: true }
    ]);
    assert.deepEqual(r.body, { kind: 'raw', content: `{"name":"it's"}`, contentType: 'application/json' });
    await shownNotice(page, 'Imported from cURL');

    // Escape closes the dialog without a file.
    const before = readdirSync(root).length;
    await page.getByRole('button', { name: 'Workspace menu' }).click();
    await page.getByRole('menuitem', { name: 'Import from cURL' }).click();
    await dialog.getByPlaceholder('Request name').fill('Not saved');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(readdirSync(root).length, before);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
