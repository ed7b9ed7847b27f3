// The environment editor, the folder settings editor and the variable audit in
// Chromium against the real bridge: the files they write, the vault entries the
// core keeps, and a sent request that inherits a folder's settings.
import { readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until, tempDir, acceptTerms, shownNotice } from './harness.mjs';
import { call, openWorkspacePage } from './tools-support.mjs';

// A workspace in a temporary folder.
async function workspaceWith(bridge) {
  const root = join(tempDir(), 'team');
  await call(bridge, 'create_workspace', { root, name: 'Team', seedSample: false });
  return root;
}

const yaml = (path) => readFileSync(path, 'utf8');

test('an environment with secret and scripted values is written without its secret, which the vault keeps', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const root = await workspaceWith(bridge);
    const envPath = await call(bridge, 'create_environment', { root, name: 'Dev' });
    const { page, problems } = await openWorkspacePage(bridge, root, [{ type: 'env', path: envPath }]);
    const editor = page.locator('.env-editor');
    await editor.waitFor();
    const rows = editor.locator('tbody tr');
    assert.equal(await rows.count(), 1);
    const save = page.getByRole('button', { name: 'Save environment' });
    assert.equal(await save.getAttribute('title'), 'Save environment');

    const row = (i) => rows.nth(i);
    const valueOf = (i) => row(i).locator('td').nth(2).locator('input').first();
    await row(0).getByPlaceholder('name').fill('host');
    await valueOf(0).fill('api.local');
    assert.equal(await rows.count(), 2);
    await row(1).getByPlaceholder('name').fill('token');
    await valueOf(1).fill('s3cret');
    await row(1).getByRole('checkbox', { name: 'secret' }).check();
    assert.equal(await valueOf(1).getAttribute('type'), 'password');

    // An ƒx value: a snippet, a test in the dialog, then the live result under the row.
    await row(2).getByPlaceholder('name').fill('stamp');
    await row(2).getByRole('button', { name: 'ƒx scripted value' }).click();
    const dialog = page.getByRole('dialog', { name: 'Scripted value' });
    assert.equal(await dialog.getByRole('button', { name: 'Test' }).isDisabled(), true);
    await dialog.getByRole('button', { name: 'Random int' }).click();
    await dialog.getByRole('button', { name: 'Test' }).click();
    await dialog.getByText(/^= \d+$/).waitFor();
    await dialog.getByRole('button', { name: 'Save' }).click();
    await row(2).getByText(/^→ \d+$/).waitFor();
    assert.equal(await valueOf(2).getAttribute('readonly'), '');
    // A script that throws shows its error instead.
    await row(3).getByPlaceholder('name').fill('broken');
    await row(3).getByRole('button', { name: 'ƒx scripted value' }).click();
    await dialog.getByRole('textbox', { name: 'Script' }).fill('nope(');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await row(3).locator('.fx-out.error').waitFor();
    await row(3).getByRole('button', { name: 'Remove row' }).click();
    await page.getByRole('dialog', { name: 'Delete variable?' }).getByText('Are you sure you want to delete the variable "broken"?').waitFor();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await until(async () => (await rows.count()) === 4, 'the row to go');

    assert.equal(await save.getAttribute('title'), 'Save environment (unsaved changes)');
    await save.click();
    await shownNotice(page, 'Environment saved');
    await until(async () => (await save.getAttribute('title')) === 'Save environment', 'the editor to be clean');

    let text = yaml(envPath);
    assert.match(text, /key: host\s+value: api\.local/);
    assert.doesNotMatch(text, /s3cret/);
    assert.match(text, /key: stamp\s+value: randomInt\(100\)\s+enabled: true\s+secret: false\s+script: true/);
    const ws = await call(bridge, 'open_workspace', { root });
    const token = ws.environments[0].variables.find((v) => v.key === 'token');
    assert.equal(token.value, '');
    assert.notEqual(token.reference, '');
    assert.equal(await call(bridge, 'get_secret', { reference: token.reference }), 's3cret');

    // The stored row: an empty password field that reveals the vault's text.
    await until(
      async () => (await valueOf(1).inputValue()) === '' && (await valueOf(1).getAttribute('placeholder')) === '•••••• (stored)',
      'the stored secret'
    );
    await row(1).getByRole('button', { name: 'Reveal secret' }).click();
    await until(async () => (await valueOf(1).inputValue()) === 's3cret', 'the revealed secret');
    await row(1).getByRole('button', { name: 'Hide secret' }).click();
    // Unticking "Secret" brings the vault's text back as a plain value.
    await row(1).getByRole('checkbox', { name: 'secret' }).uncheck();
    await until(async () => (await valueOf(1).inputValue()) === 's3cret', 'the plain value');
    // Renaming moves the file.
    await page.getByRole('textbox', { name: 'Environment name' }).fill('Development');
    await save.click();
    const moved = join(root, '.env', 'Development.env.yaml');
    await until(async () => existsSync(moved), 'the renamed file');
    await until(async () => !existsSync(envPath), 'the old file to go');
    text = yaml(moved);
    assert.match(text, /key: token\s+value: s3cret\s+enabled: true\s+secret: false/);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('the globals have a fixed name, no colour, and save with save_globals', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const root = await workspaceWith(bridge);
    const { page, problems } = await openWorkspacePage(bridge, root, [{ type: 'env', path: 'globals' }]);
    const editor = page.locator('.env-editor');
    await editor.waitFor();
    const name = page.getByRole('textbox', { name: 'Environment name' });
    assert.equal(await name.inputValue(), 'Globals');
    assert.equal(await name.getAttribute('readonly'), '');
    assert.equal(await page.getByLabel('Environment color').count(), 0);
    const row = editor.locator('tbody tr').first();
    await row.getByPlaceholder('name').fill('region');
    await row.locator('td').nth(2).locator('input').first().fill('eu');
    await page.getByRole('button', { name: 'Save environment' }).click();
    await shownNotice(page, 'Globals saved');
    assert.match(yaml(join(root, 'orvanel.workspace.yaml')), /key: region\s+value: eu/);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test("a folder's auth and headers reach a request sent below it", async () => {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    res.end('ok');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const root = await workspaceWith(bridge);
    const folder = await call(bridge, 'create_folder', { parent: root, name: 'api' });
    const { page, problems } = await openWorkspacePage(bridge, root, [{ type: 'folder', path: folder }]);
    const editor = page.locator('.folder-editor');
    await editor.waitFor();
    const save = page.getByRole('button', { name: 'Save folder settings' });
    assert.equal(await save.getAttribute('title'), 'Save folder settings');
    const tab = (name) => editor.getByRole('tab', { name });
    assert.equal(await tab('Auth').locator('[data-marker="none"]').count(), 1);

    await editor.getByRole('combobox', { name: 'Type' }).selectOption('bearer');
    await editor.getByRole('button', { name: 'Treat as secret' }).click();
    const token = editor.locator('input[aria-label="Token"]');
    await token.fill('tok-1');
    assert.equal(await token.getAttribute('type'), 'password');
    assert.equal(await tab('Auth').locator('[data-marker="own"]').count(), 1);
    await tab('Headers').click();
    const header = editor.locator('tbody tr').first();
    await header.getByPlaceholder('Header').fill('X-Team');
    await header.getByPlaceholder('value').fill('blue');
    assert.equal(await editor.locator('tbody tr').count(), 2);
    await tab('Settings').click();
    await editor.getByText('Inherited from Default. 0 disables the timeout.').waitFor();
    await editor.getByRole('button', { name: 'Override' }).first().click();
    await editor.getByRole('spinbutton', { name: 'Request timeout (ms)' }).fill('4000');
    assert.equal(await save.getAttribute('title'), 'Save folder settings (unsaved changes)');
    await save.click();
    await shownNotice(page, 'Settings saved');
    await until(async () => (await save.getAttribute('title')) === 'Save folder settings', 'the editor to be clean');

    const text = yaml(join(folder, 'settings.yaml'));
    assert.doesNotMatch(text, /tok-1/);
    assert.match(text, /key: X-Team\s+value: blue/);
    assert.match(text, /timeoutMs: 4000/);
    // The saved token is stored: the field shows the placeholder.
    await tab('Auth').click();
    await until(
      async () => (await token.inputValue()) === '' && (await token.getAttribute('placeholder')) === '•••••• (stored encrypted)',
      'the stored token'
    );

    // A request below the folder, inheriting its auth, sent through the core.
    const path = await call(bridge, 'create_request', { dir: folder, name: 'Ping', protocol: 'http' });
    const request = await call(bridge, 'load_request', { path });
    Object.assign(request, { url: `http://127.0.0.1:${port}/ping`, auth: { type: 'inherit' } });
    const spec = await call(bridge, 'build_spec', { root, path, request, env: null, globals: [], extra: [] });
    const response = await call(bridge, 'execute_request', { spec, requestId: 'r1' });
    assert.equal(response.status, 200);
    assert.equal(seen.length, 1);
    assert.equal(seen[0].headers['authorization'], 'Bearer tok-1');
    assert.equal(seen[0].headers['x-team'], 'blue');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
    server.close();
  }
});

test('the audit dialog edits, deletes and bulk-removes variables', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const root = await workspaceWith(bridge);
    const envPath = await call(bridge, 'create_environment', { root, name: 'Dev' });
    const ws = await call(bridge, 'open_workspace', { root });
    const v = (key, value) => ({ key, value, enabled: true, secret: false, script: false, reference: '' });
    await call(bridge, 'save_environment', {
      path: envPath,
      environment: { ...ws.environments[0], variables: [v('used', 'u'), v('stale', 'x'), v('old', 'y'), v('missing', '')] }
    });
    const path = await call(bridge, 'create_request', { dir: root, name: 'Uses', protocol: 'http' });
    const request = await call(bridge, 'load_request', { path });
    await call(bridge, 'save_request', { path, request: { ...request, url: 'http://127.0.0.1:9/{{used}}/{{missing}}' } });

    const { page, problems } = await openWorkspacePage(bridge, root, []);
    await page.getByRole('button', { name: 'Environments menu' }).click();
    await page.getByRole('menuitem', { name: 'Audit variables' }).click();
    const dialog = page.getByRole('dialog', { name: 'Audit Report' });
    await dialog.getByText('Audit Report: All Environments').waitFor();
    await dialog.getByRole('heading', { name: 'Unused Variables' }).waitFor();
    const unusedRow = (key) => dialog.locator('tr', { has: page.getByText(key, { exact: true }) });

    // Edit one value: the file changes and the report follows.
    await unusedRow('stale').getByRole('button', { name: 'Edit variable' }).click();
    await unusedRow('stale').getByRole('textbox', { name: 'Variable value' }).fill('fresh');
    await unusedRow('stale').getByRole('button', { name: 'Save variable' }).click();
    await unusedRow('stale').getByText('fresh').waitFor();
    assert.match(yaml(envPath), /key: stale\s+value: fresh/);

    // Delete one variable after the question.
    await unusedRow('old').getByRole('button', { name: 'Remove variable' }).click();
    const ask = page.getByRole('dialog', { name: 'Delete variable?' });
    await ask.getByText('Dev').waitFor();
    await ask.getByRole('button', { name: 'Delete' }).click();
    await until(async () => !/key: old/.test(yaml(envPath)), 'the variable to go');
    await until(async () => (await unusedRow('old').count()) === 0, 'the row to go');

    // Bulk removal of the unset ones, then of the unused ones.
    await dialog.getByRole('heading', { name: 'Unset Variables' }).waitFor();
    await dialog.getByRole('button', { name: 'Remove unset variables' }).click();
    await page.getByRole('dialog', { name: 'Remove unset variables?' }).getByRole('button', { name: 'Remove' }).click();
    await shownNotice(page, 'Unset variables removed');
    assert.doesNotMatch(yaml(envPath), /key: missing/);
    await page.getByRole('button', { name: 'Environments menu' }).click();
    await page.getByRole('menuitem', { name: 'Audit variables' }).click();
    await dialog.getByRole('button', { name: 'Remove unused variables' }).click();
    await page.getByRole('dialog', { name: 'Remove unused variables?' }).getByRole('button', { name: 'Remove' }).click();
    await shownNotice(page, 'Unused variables removed');
    const left = yaml(envPath);
    assert.match(left, /key: used/);
    assert.doesNotMatch(left, /key: stale/);
    // Nothing is left to report.
    await page.getByRole('button', { name: 'Environments menu' }).click();
    await page.getByRole('menuitem', { name: 'Audit variables' }).click();
    await dialog.getByText('No issues found! Variables are perfectly optimized.').waitFor();
    assert.equal(await dialog.getByRole('button', { name: /Remove/ }).count(), 0);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('Escape closes the duplicates editor over the audit report, then the report', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const root = await workspaceWith(bridge);
    const v = (key, value) => ({ key, value, enabled: true, secret: false, script: false, reference: '' });
    for (const name of ['Dev', 'Prod']) {
      const envPath = await call(bridge, 'create_environment', { root, name });
      const ws = await call(bridge, 'open_workspace', { root });
      const env = ws.environments.find((e) => e.name === name);
      await call(bridge, 'save_environment', { path: envPath, environment: { ...env, variables: [v('host', 'same.test')] } });
    }
    const path = await call(bridge, 'create_request', { dir: root, name: 'Uses', protocol: 'http' });
    const request = await call(bridge, 'load_request', { path });
    await call(bridge, 'save_request', { path, request: { ...request, url: 'http://{{host}}/' } });

    const { page, problems } = await openWorkspacePage(bridge, root, []);
    // The "⋮" button closes the menu it opened when pressed again.
    const more = page.getByRole('button', { name: 'Environments menu' });
    await more.click();
    await page.getByRole('menuitem', { name: 'Audit variables' }).waitFor();
    await more.click();
    await page.getByRole('menuitem', { name: 'Audit variables' }).waitFor({ state: 'detached' });
    await more.click();
    await page.getByRole('menuitem', { name: 'Audit variables' }).click();
    const report = page.getByRole('dialog', { name: 'Audit Report' });
    await report.getByRole('heading', { name: 'Duplicate Values' }).waitFor();
    await report.getByRole('button', { name: 'Edit duplicates' }).click();
    const editor = page.getByRole('dialog', { name: 'Edit Duplicates: host' });
    await editor.getByText('Prod').waitFor();

    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    assert.equal(await report.count(), 1, 'the report stays open under the editor it opened');
    await page.keyboard.press('Escape');
    await report.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
