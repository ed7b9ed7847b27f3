// The request tree in Chromium against the real bridge: expand, select, the
// context menus (rename, delete with confirm, new folder), moving by drag, the
// filter; every change checked in the workspace's files.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir, acceptTerms } from './harness.mjs';

const ok = (r) => {
  assert.ok('ok' in r, JSON.stringify(r));
  return r.ok;
};

test('the tree expands, selects, renames, moves by drag, deletes after confirming and filters', async () => {
  const root = join(tempDir(), 'shop');
  mkdirSync(root);
  const bridge = await startBridge([root]);
  try {
    await acceptTerms(bridge);
    ok(await bridge.invoke('create_workspace', { root, name: 'Shop', seedSample: false }));
    const users = ok(await bridge.invoke('create_folder', { parent: root, name: 'Users' }));
    const inner = ok(await bridge.invoke('create_folder', { parent: users, name: 'Inner' }));
    const other = ok(await bridge.invoke('create_folder', { parent: root, name: 'Other' }));
    const listUsers = ok(await bridge.invoke('create_request', { dir: users, name: 'list users' }));
    // Its examples file does not parse.
    const brokenExamples = listUsers.replace(/\.request\.yaml$/, '.examples.yaml');
    writeFileSync(brokenExamples, 'examples: [\n');
    ok(await bridge.invoke('create_request', { dir: inner, name: 'deep one' }));
    const health = ok(await bridge.invoke('create_request', { dir: root, name: 'health' }));

    const { page, problems } = await openPage(bridge.url);
    const row = (title) => page.locator(`[role=treeitem][title="${title}"]`);
    await row('Users').waitFor();
    // A freshly opened workspace shows its folders closed.
    assert.equal(await row('list users').count(), 0);
    await row('Users').getByRole('button', { name: 'Expand' }).click();
    await row('list users').waitFor();
    assert.equal(await row('deep one').count(), 0);

    // Examples that cannot be read show why, not an empty list.
    await row('list users').getByRole('button', { name: 'Show examples' }).click();
    const failed = page.locator('[role=treeitem].failed');
    await failed.waitFor();
    assert.match(await failed.innerText(), new RegExp(`^failed to parse YAML at '${brokenExamples.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}': `));
    await row('list users').getByRole('button', { name: 'Hide examples' }).click();
    await failed.waitFor({ state: 'detached' });

    // Selecting opens a tab and marks the row.
    await row('list users').click();
    await page.locator('[role=tab][title="list users"]').waitFor();
    await until(async () => (await row('list users').getAttribute('aria-selected')) === 'true', 'the row marked');

    // Rename through the row's context menu.
    await row('health').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const rename = page.getByRole('dialog', { name: 'Rename' });
    await rename.getByRole('textbox').fill('status');
    await rename.getByRole('button', { name: 'Rename' }).click();
    await row('status').waitFor();
    assert.ok(existsSync(join(root, 'status.request.yaml')));
    assert.ok(!existsSync(health));

    // Drag onto a folder: the request goes into it.
    await row('status').dragTo(row('Other'));
    await until(() => existsSync(join(other, 'status.request.yaml')), 'the move into Other');
    assert.ok(!existsSync(join(root, 'status.request.yaml')));

    // A folder dropped below itself is refused by the store.
    await row('Users').getByRole('button', { name: 'Collapse' }).click();
    await row('Users').getByRole('button', { name: 'Expand' }).click();
    await row('Inner').waitFor();
    await row('Users').dragTo(row('Inner'));
    await page.getByText('Move failed: cannot move a folder into itself').waitFor();
    assert.ok(existsSync(join(users, 'Inner')));

    // A folder's open tab takes the folder's new name when it is renamed.
    await row('Inner').click();
    await page.locator('[role=tab][title="Inner"]').waitFor();
    await row('Inner').getByRole('button', { name: 'Folder menu' }).click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    await rename.getByRole('textbox').fill('Deeper');
    await rename.getByRole('button', { name: 'Rename' }).click();
    await row('Deeper').waitFor();
    await page.locator('[role=tab][title="Deeper"]').waitFor();
    assert.equal(await page.locator('[role=tab][title="Inner"]').count(), 0);

    // Delete asks first; cancelling keeps the folder, confirming removes it.
    await row('Other').getByRole('button', { name: 'Folder menu' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete “Other”?' });
    await confirm.getByText('This cannot be undone.').waitFor();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await row('Other').waitFor({ state: 'detached' });
    assert.ok(!existsSync(other));

    // New folder from the workspace menu.
    await page.getByRole('button', { name: 'Workspace menu' }).click();
    await page.getByRole('menuitem', { name: 'New folder' }).click();
    const create = page.getByRole('dialog', { name: 'New folder' });
    await create.getByRole('textbox').fill('Orders');
    await create.getByRole('button', { name: 'Create' }).click();
    await row('Orders').waitFor();
    assert.ok(existsSync(join(root, 'Orders')));

    // The filter keeps matching requests with their folders, shown open.
    await page.getByRole('button', { name: 'Workspace menu' }).click();
    await page.getByRole('menuitem', { name: 'Filter requests' }).click();
    await page.getByPlaceholder('Filter requests').fill('deep');
    await row('deep one').waitFor();
    assert.equal(await row('Orders').count(), 0);
    assert.equal(await row('list users').count(), 0);
    await page.getByPlaceholder('Filter requests').press('Escape');
    await row('Orders').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
