// The import wizard with real-world files and its progress, into a new workspace
// and into the open one, and the clone dialog against a bare repository made by
// real git: the files on disk are checked.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until, tempDir } from './harness.mjs';
import { ready, openWorkspaceFolder } from './dialogs-support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixtures = resolve(here, '../../import/fixtures');
const fixture = (name) => join(fixtures, name);

// A Postman collection of `n` requests in folders of 100, large enough to be seen importing.
function bigCollection(dir, n) {
  const folders = [];
  for (let f = 0; f < n / 100; f++)
    folders.push({
      name: `Group ${f}`,
      item: Array.from({ length: 100 }, (_, i) => ({
        name: `Call ${f}-${i}`,
        request: { method: 'GET', url: `http://127.0.0.1:9/items/${f}/${i}` }
      }))
    });
  const file = join(dir, 'big.postman_collection.json');
  writeFileSync(
    file,
    JSON.stringify({
      info: { name: 'Big', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: folders
    })
  );
  return file;
}

test('import without a workspace: files, a new workspace as destination, progress and one result per file', async () => {
  const files = tempDir();
  const big = bigCollection(files, 1000);
  const broken = join(files, 'broken.json');
  writeFileSync(broken, '{ "info": [ this is not json');
  const dest = join(tempDir(), 'My API');
  mkdirSync(dest);
  writeFileSync(join(dest, 'notes.txt'), 'kept');
  const bridge = await startBridge();
  try {
    const { page: p, problems } = await ready(bridge);
    await p.getByRole('button', { name: 'Import…' }).click();
    const d = p.getByRole('dialog', { name: 'Import' });
    for (const step of ['1 Files', '2 Destination', '3 Import']) await d.getByText(step, { exact: true }).waitFor();
    const next = d.getByRole('button', { name: 'Next' });
    assert.equal(await next.isDisabled(), true);

    // Typed and picked: the same path is listed once, in the order added.
    const field = d.getByPlaceholder('/path/to/export.json, openapi.yaml or opencollection.yml');
    await field.fill(`  ${big}  `);
    await field.press('Enter');
    assert.equal(await field.inputValue(), '');
    await bridge.api('POST', '/test/dialogs', { answers: [[big, broken, fixture('dev.postman_environment.json')]] });
    await d.getByRole('button', { name: 'Browse…' }).click();
    await d.getByText('dev.postman_environment.json').waitFor();
    assert.deepEqual(await d.locator('li span[title]').evaluateAll((els) => els.map((e) => e.title)), [
      big,
      broken,
      fixture('dev.postman_environment.json')
    ]);
    const picker = (await bridge.log()).dialogs.at(-1);
    assert.deepEqual(picker.filters, [{ name: 'Postman / OpenAPI / OpenCollection', extensions: ['json', 'yaml', 'yml'] }]);

    await next.click();
    assert.equal(await next.isDisabled(), true);
    await d.getByPlaceholder('/path/to/workspace').fill(dest + '/');
    await next.click();
    await d.getByText('3 files (auto-detected)').waitFor();
    await d.getByText('(new workspace)', { exact: false }).waitFor();
    assert.equal(await d.locator('dd b').innerText(), 'My API');
    assert.match(await d.locator('dd:has(b)').innerText(), /^My API \(new workspace\) — collections/);

    await d.getByRole('button', { name: 'Import', exact: true }).click();
    await d.getByText(/File 1 of 3 —\s*[\d,]+ \/ 1,000 requests/).waitFor();
    await d.getByRole('button', { name: 'Done' }).waitFor({ timeout: 60000 });

    const results = d.locator('.result');
    assert.equal(await results.count(), 3);
    assert.match(await results.nth(0).innerText(), /Imported “Big”[\s\S]*1000 requests · 10 folders · 0 variables/);
    assert.doesNotMatch(await results.nth(0).innerText(), /environments/);
    assert.match(await results.nth(1).innerText(), /Failed — broken\.json/);
    // An environment reports only its variables.
    assert.match(await results.nth(2).innerText(), /^✓ Imported “Dev” environment\s+\d+ variables$/);

    // The workspace was made there, named after the folder, its files left alone.
    assert.match(readFileSync(join(dest, 'orvanel.workspace.yaml'), 'utf8'), /My API/);
    assert.equal(readFileSync(join(dest, 'notes.txt'), 'utf8'), 'kept');
    assert.ok(readdirSync(dest).some((n) => n.startsWith('Big')), readdirSync(dest).join(','));
    const opened = await bridge.invoke('open_workspace', { root: dest });
    assert.equal(opened.ok.environments.map((e) => e.name).join(), 'Dev');

    await d.getByRole('button', { name: 'Done' }).click();
    await d.waitFor({ state: 'detached' });
    // The page took the new workspace.
    await p.getByText('Dev', { exact: true }).first().waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('import into the open workspace: two steps, warnings, into the chosen root', async () => {
  const ws = join(tempDir(), 'shop');
  const bridge = await startBridge();
  try {
    const { page: p, problems } = await ready(bridge);
    assert.ok('ok' in (await bridge.invoke('create_workspace', { root: ws, name: 'Shop', seedSample: false })));
    await openWorkspaceFolder(bridge, p, ws);
    await p.getByRole('button', { name: 'Workspace menu' }).click();
    await p.getByRole('menuitem', { name: 'Import…' }).click();
    const d = p.getByRole('dialog', { name: 'Import' });
    await d.getByText('2 Import', { exact: true }).waitFor();
    assert.equal(await d.getByText('Destination', { exact: true }).count(), 0);
    const field = d.getByPlaceholder('/path/to/export.json, openapi.yaml or opencollection.yml');
    await field.fill(fixture('shop.postman_collection.json'));
    await d.getByRole('button', { name: 'Add' }).click();
    await d.getByRole('button', { name: 'Next' }).click();
    await d.getByText('1 file (auto-detected)').waitFor();
    assert.equal(await d.locator('dd b').innerText(), 'shop');
    await d.getByRole('button', { name: 'Import', exact: true }).click();
    await d.getByRole('button', { name: 'Done' }).waitFor();
    const text = await d.locator('.result').innerText();
    assert.match(text, /Imported “Shop”/);
    const report = (await bridge.invoke('import_file_auto', {
      workspaceRoot: ws,
      targetDir: ws,
      filePath: fixture('shop.postman_collection.json')
    })).ok.report;
    if (report.warnings.length > 0) {
      await d.getByText(`${report.warnings.length} warning(s)`).click();
      await d.getByText(report.warnings[0]).first().waitFor();
    }
    assert.ok(readdirSync(ws).some((n) => n.startsWith('Shop')), readdirSync(ws).join(','));
    await d.getByRole('button', { name: 'Done' }).click();
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('clone: blank URLs and a cancelled folder change nothing; a bare repository is cloned and opened', async () => {
  const git = (cwd, ...args) => execFileSync('git', args, { cwd, stdio: 'pipe' });
  const work = join(tempDir(), 'team');
  const bare = join(tempDir(), 'team.git');
  const parent = tempDir();
  const bridge = await startBridge();
  try {
    assert.ok('ok' in (await bridge.invoke('create_workspace', { root: work, name: 'Team', seedSample: true })));
    git(work, 'init', '-q');
    git(work, 'add', '-A');
    git(work, '-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-qm', 'the workspace');
    git(dirname(bare), 'clone', '-q', '--bare', work, bare);

    const { page: p, problems } = await ready(bridge);
    await p.getByRole('button', { name: 'Clone repository…' }).click();
    const d = p.getByRole('dialog', { name: 'Clone repository' });
    const url = d.getByPlaceholder('git@… or https://… repository URL');
    const go = d.getByRole('button', { name: 'Choose folder & clone' });
    await until(() => url.evaluate((e) => e === document.activeElement), 'the field focused');
    await url.fill('   ');
    assert.equal(await go.isDisabled(), true);
    await url.press('Enter');
    assert.equal((await bridge.log()).dialogs.length, 0);

    // A cancelled folder dialog leaves the dialog as it was.
    await url.fill(bare);
    await bridge.api('POST', '/test/dialogs', { answers: [null] });
    await go.click();
    await until(async () => (await bridge.log()).dialogs.length === 1, 'the folder dialog');
    assert.equal((await bridge.log()).dialogs[0].title, 'Choose where to clone the repository');
    assert.equal(await url.inputValue(), bare);
    assert.equal(await go.isEnabled(), true);

    // A repository that does not exist: the error notice, the dialog stays.
    await url.fill(join(parent, 'nowhere.git'));
    await bridge.api('POST', '/test/dialogs', { answers: [parent] });
    await url.press('Enter');
    await p.getByText(/^Clone failed: /).waitFor();
    assert.equal(await url.inputValue(), join(parent, 'nowhere.git'));

    await url.fill(bare);
    await bridge.api('POST', '/test/dialogs', { answers: [parent] });
    await go.click();
    await d.waitFor({ state: 'detached' });
    const clone = join(parent, 'team');
    assert.ok(existsSync(join(clone, '.git')));
    assert.ok(existsSync(join(clone, 'orvanel.workspace.yaml')));
    // The host opened it: the workspace's environments are listed.
    await p.getByRole('button', { name: 'Workspace menu' }).waitFor();
    assert.deepEqual(problems.filter((m) => !/Failed to load resource/.test(m)), []);
  } finally {
    await bridge.stop();
  }
});
