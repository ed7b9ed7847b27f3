// The workspace session in Chromium against the real bridge: opening from the
// folder picker, the "not a workspace" offer and creating, the last workspace
// and a later start's folder, and the recents; files checked on disk.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir, acceptTerms, shownNotice } from './harness.mjs';

const storage = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

test('a plain folder chosen in "Open workspace" is offered as a new workspace, then reopens after a reload', async () => {
  const folder = join(tempDir(), 'my-api');
  mkdirSync(folder);
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const { page, problems } = await openPage(bridge.url);
    await page.getByText('Open or create a workspace folder.').waitFor();
    await bridge.api('POST', '/test/dialogs', { answers: [folder] });
    await page.getByRole('button', { name: 'Open workspace' }).click();
    const offer = page.getByRole('dialog', { name: 'Not an Orvanel workspace' });
    await offer.waitFor();
    assert.match(await offer.textContent(), /“my-api” isn't an Orvanel workspace yet/);
    await offer.getByRole('button', { name: 'Create workspace' }).click();
    await page.getByRole('tree', { name: 'Requests' }).waitFor();
    await shownNotice(page, 'Workspace created');
    assert.ok(existsSync(join(folder, 'orvanel.workspace.yaml')));
    const dialogs = (await bridge.log()).dialogs;
    assert.equal(dialogs.at(-1).title, 'Choose workspace folder');
    await until(async () => (await storage(page, 'orvanel:lastWorkspace')) === folder, 'the last workspace kept');
    await until(async () => (await storage(page, 'orvanel:recentWorkspaces')) !== null, 'the recents kept');
    const recents = JSON.parse(await storage(page, 'orvanel:recentWorkspaces'));
    assert.deepEqual(recents.map((r) => [r.root, r.name]), [[folder, 'my-api']]);

    // The last workspace opens again at start, with its seeded requests in the tree.
    await page.reload();
    await page.getByRole('tree', { name: 'Requests' }).waitFor();
    assert.ok((await page.locator('[role=treeitem]').count()) > 0);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('a later start hands over its workspace; a failed open drops the recent and keeps the open one', async () => {
  const a = join(tempDir(), 'alpha');
  const b = join(tempDir(), 'beta');
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    for (const [root, name] of [[a, 'Alpha'], [b, 'Beta']]) {
      mkdirSync(root);
      assert.ok('ok' in (await bridge.invoke('create_workspace', { root, name, seedSample: false })));
    }
    const { page, problems } = await openPage(bridge.url);
    await page.getByText('Open or create a workspace folder.').waitFor();
    await bridge.api('POST', '/test/launch', { args: [a], cwd: '/' });
    await page.getByText('No requests yet. Open the menu to add one.').waitFor();
    await until(async () => (await storage(page, 'orvanel:lastWorkspace')) === a, 'alpha taken');
    await bridge.api('POST', '/test/launch', { args: [b], cwd: '/' });
    await until(async () => (await storage(page, 'orvanel:lastWorkspace')) === b, 'beta taken');
    const recentNames = async () => JSON.parse((await storage(page, 'orvanel:recentWorkspaces')) ?? '[]').map((r) => r.name);
    await until(async () => (await recentNames()).length === 2, 'both recents');
    assert.deepEqual(await recentNames(), ['Beta', 'Alpha']);
    // The pointer follows the open workspace.
    await until(() => existsSync(join(bridge.userDir, 'active-workspace.json')), 'the pointer');
    await until(
      () => JSON.parse(readFileSync(join(bridge.userDir, 'active-workspace.json'), 'utf8')).root === b,
      'the pointer on beta'
    );

    // Alpha's manifest breaks; picking it from the recents menu fails, drops it, and beta stays open.
    writeFileSync(join(a, 'orvanel.workspace.yaml'), 'name: [unclosed\n');
    await page.getByRole('button', { name: 'Workspace menu' }).click();
    await page.getByRole('menuitem', { name: 'Recent workspaces' }).click();
    await page.getByRole('menuitem', { name: 'Alpha' }).click();
    await page.getByText(/^Open failed: /).waitFor();
    await until(async () => JSON.parse(await storage(page, 'orvanel:recentWorkspaces')).length === 1, 'alpha dropped');
    assert.deepEqual(await recentNames(), ['Beta']);
    assert.equal(await storage(page, 'orvanel:lastWorkspace'), b);
    await page.getByText('No requests yet. Open the menu to add one.').waitFor();
    assert.deepEqual(problems.filter((p) => !/Open failed/.test(p)), []);
  } finally {
    await bridge.stop();
  }
});

test('a recent whose folder was deleted says so and is dropped, never recreated', async () => {
  const gone = join(tempDir(), 'gamma');
  const kept = join(tempDir(), 'beta');
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    for (const [root, name] of [[gone, 'Gamma'], [kept, 'Beta']]) {
      mkdirSync(root);
      assert.ok('ok' in (await bridge.invoke('create_workspace', { root, name, seedSample: false })));
    }
    const { page, problems } = await openPage(bridge.url);
    await page.getByText('Open or create a workspace folder.').waitFor();
    for (const root of [gone, kept]) {
      await bridge.api('POST', '/test/launch', { args: [root], cwd: '/' });
      await until(async () => (await storage(page, 'orvanel:lastWorkspace')) === root, root + ' taken');
    }
    rmSync(gone, { recursive: true });
    await page.getByRole('button', { name: 'Workspace menu' }).click();
    await page.getByRole('menuitem', { name: 'Recent workspaces' }).click();
    await page.getByRole('menuitem', { name: 'Gamma' }).click();
    await page.getByText(`Open failed: the folder “${gone}” no longer exists`).waitFor();
    assert.equal(await page.getByRole('dialog', { name: 'Not an Orvanel workspace' }).count(), 0);
    assert.ok(!existsSync(gone));
    await until(async () => JSON.parse(await storage(page, 'orvanel:recentWorkspaces')).length === 1, 'gamma dropped');
    assert.equal(await storage(page, 'orvanel:lastWorkspace'), kept);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('while the last workspace opens, the empty area and the top bar say it is loading', async () => {
  const root = join(tempDir(), 'slow');
  mkdirSync(root);
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    assert.ok('ok' in (await bridge.invoke('create_workspace', { root, name: 'Slow', seedSample: false })));
    const { page, problems } = await openPage('about:blank');
    await page.addInitScript((r) => localStorage.setItem('orvanel:lastWorkspace', r), root);
    // The core's answer is held back until the loading state has been seen.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/invoke/open_workspace', async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(bridge.url);
    await page.getByRole('heading', { name: 'Workspace is loading…' }).waitFor();
    await page.getByText('Hang tight while your requests are read from disk.').waitFor();
    await page.getByRole('progressbar', { name: 'Loading workspace' }).waitFor();
    release();
    await page.getByText('No requests yet. Open the menu to add one.').waitFor();
    await page.getByRole('progressbar', { name: 'Loading workspace' }).waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'No request open' }).waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
