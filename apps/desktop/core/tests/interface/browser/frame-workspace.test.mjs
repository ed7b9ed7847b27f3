// The frame around an open workspace, in Chromium against the real bridge: the
// prompt dialog, the application menu, the status bar's workspace entries, the
// palette's requests, menu events on tabs and the workspace, and the close guard
// with unsaved tabs.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir, acceptTerms, pastGate, listening, menuEvent, shownNotice } from './harness.mjs';

// A workspace with a request at the root and one in a folder, opened at boot
// as the launch folder, the page listening to the core's events.
async function workspaceBridge() {
  const root = join(tempDir(), 'Shop');
  mkdirSync(root);
  const bridge = await startBridge([root]);
  await acceptTerms(bridge);
  const made = await bridge.invoke('create_workspace', { root, name: 'Shop', seedSample: false });
  assert.ok(!('err' in made), JSON.stringify(made));
  const folder = await bridge.invoke('create_folder', { parent: root, name: 'Orders' });
  assert.ok(!('err' in folder), JSON.stringify(folder));
  for (const [dir, name] of [[root, 'List pets'], [join(root, 'Orders'), 'Create order']]) {
    const r = await bridge.invoke('create_request', { dir, name, protocol: 'http' });
    assert.ok(!('err' in r), JSON.stringify(r));
  }
  const { page, problems } = await openPage(bridge.url);
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.locator('footer').getByRole('button', { name: 'Shop' }).waitFor();
  await pastGate(page);
  await listening(page);
  return { bridge, page, problems, root };
}

async function palette(page, query, option) {
  await page.keyboard.press('Control+k');
  await page.getByRole('textbox', { name: 'Command' }).fill(query);
  await page.getByRole('dialog', { name: 'Command palette' }).getByRole('option', { name: option }).click();
}

test('the prompt dialog: blank input submits nothing, the text is trimmed, Escape, overlay and Cancel close', async () => {
  const { bridge, page, problems, root } = await workspaceBridge();
  try {
    const dialog = page.getByRole('dialog', { name: 'New folder' });
    const input = dialog.getByRole('textbox');
    await palette(page, 'new folder', /New folder/);
    await dialog.waitFor();
    await until(() => input.evaluate((e) => e === document.activeElement), 'the focus in the field');
    assert.equal(await input.getAttribute('placeholder'), 'Folder name');
    assert.equal(await input.getAttribute('spellcheck'), 'false');
    await input.fill('   ');
    await page.keyboard.press('Enter');
    await dialog.getByRole('button', { name: 'Create' }).click();
    assert.equal(await dialog.count(), 1);
    // A click on the dialog's own body keeps it.
    await dialog.locator('header h2').click();
    assert.equal(await dialog.count(), 1);
    await input.fill('  Invoices  ');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await until(() => existsSync(join(root, 'Invoices')), 'the folder on disk');

    for (const close of [
      () => page.keyboard.press('Escape'),
      () => page.mouse.click(4, 4),
      () => dialog.getByRole('button', { name: 'Cancel' }).click(),
      () => dialog.getByRole('button', { name: 'Close' }).click()
    ]) {
      await palette(page, 'new folder', /New folder/);
      await dialog.waitFor();
      await close();
      await dialog.waitFor({ state: 'detached' });
    }

    // A confirm-only question submits at once on Enter; its danger button.
    await palette(page, 'clear history', /Clear history/);
    const confirm = page.getByRole('dialog', { name: 'Clear history?' });
    await confirm.waitFor();
    assert.equal(await confirm.getByRole('textbox').count(), 0);
    assert.match(await confirm.getByRole('button', { name: 'Clear' }).getAttribute('class'), /danger/);
    await page.keyboard.press('Enter');
    await confirm.waitFor({ state: 'detached' });
    await shownNotice(page, 'History cleared');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('the application menu: its entries, placement inside the window, toggling, Escape, and an entry run', async () => {
  const { bridge, page, problems } = await workspaceBridge();
  try {
    const button = page.getByRole('button', { name: 'App menu' });
    const menu = page.getByRole('menu');
    await button.click();
    await menu.waitFor();
    assert.deepEqual((await menu.getByRole('menuitem').allTextContents()).map((t) => t.trim()), [
      'Open Folder…', 'Close Folder', 'Settings…', 'Certificates…', 'Documentation', 'Check for Updates…', 'About Orvanel'
    ]);
    assert.equal(await menu.getByRole('menuitem', { name: 'Close Folder' }).isEnabled(), true);
    const b = await button.boundingBox();
    await until(async () => (await menu.evaluate((e) => getComputedStyle(e).visibility)) === 'visible', 'placed');
    const m = await menu.boundingBox();
    assert.equal(Math.round(m.y), Math.round(b.y + b.height + 4));
    assert.ok(m.x + m.width <= 1200 - 8 + 0.5, 'kept 8 px inside the right edge');
    await button.click();
    await menu.waitFor({ state: 'detached' });
    await button.click();
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await button.click();
    await page.mouse.click(600, 400);
    await menu.waitFor({ state: 'detached' });

    await button.click();
    await menu.getByRole('menuitem', { name: 'Documentation' }).click();
    await menu.waitFor({ state: 'detached' });
    await until(async () => (await bridge.log()).opened.includes('https://orvanel.app/docs'), 'the documentation');
    await button.click();
    await menu.getByRole('menuitem', { name: 'Close Folder' }).click();
    await page.getByText('No request open').waitFor();
    assert.equal(await page.locator('footer').getByRole('button', { name: 'Shop' }).count(), 0);
    await button.click();
    assert.equal(await menu.getByRole('menuitem', { name: 'Close Folder' }).isEnabled(), false);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('the status bar and the palette with a workspace: its name opens the folder, requests are listed', async () => {
  const { bridge, page, problems, root } = await workspaceBridge();
  try {
    const footer = page.locator('footer');
    const name = footer.getByRole('button', { name: 'Shop' });
    assert.equal(await name.getAttribute('title'), `${root}\nClick to open in File Manager`);
    await name.click();
    await until(async () => (await bridge.log()).opened.includes(root), 'the file manager');
    await footer.getByText('No environment').waitFor();
    await footer.getByRole('button', { name: 'Connect MCP' }).waitFor();

    await page.keyboard.press('Control+k');
    const dialog = page.getByRole('dialog', { name: 'Command palette' });
    await page.getByRole('textbox', { name: 'Command' }).fill('order');
    assert.deepEqual(await dialog.getByRole('option').allTextContents(), ['Create order GET · Orders Request']);
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('combobox', { name: 'HTTP method' }).waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('a folder editor that fails shows its error in red and the rest of the page keeps working', async () => {
  const { bridge, page, problems, root } = await workspaceBridge();
  try {
    // The workspace as read by the core, with settings the editor cannot show.
    await page.route('**/invoke/open_workspace', async (route) => {
      const response = await route.fetch();
      const answer = await response.json();
      for (const node of answer.ok.nodes) if (node.type === 'folder') node.preScript = 7;
      await route.fulfill({ response, json: answer });
    });
    await page.reload();
    const folder = page.locator(`[role="treeitem"][data-path="${join(root, 'Orders')}"]`);
    await folder.click();
    const crash = page.locator('.crash');
    await crash.waitFor();
    assert.equal(await crash.evaluate((e) => getComputedStyle(e).color), 'rgb(229, 72, 77)');
    await page.locator('[role="treeitem"][title="List pets"]').click();
    await page.getByRole('combobox', { name: 'HTTP method' }).waitFor();
    assert.ok(problems.length > 0 && problems.every((p) => p.startsWith('[folder editor]')), JSON.stringify(problems));
  } finally {
    await bridge.stop();
  }
});

test('closing the window with unsaved tabs asks first; menu events close the tab and the folder', async () => {
  const { bridge, page, problems } = await workspaceBridge();
  try {
    const footer = page.locator('footer');
    const discard = page.getByRole('dialog', { name: 'Discard unsaved changes?' });
    await page.getByRole('button', { name: 'New request' }).click();
    await page.getByRole('combobox', { name: 'HTTP method' }).selectOption('POST');
    await footer.getByTitle('Unsaved changes').waitFor();
    await bridge.api('POST', '/test/close', {});
    await discard.getByText('1 tab has unsaved changes.').waitFor();
    await discard.getByRole('button', { name: 'Cancel' }).click();
    await discard.waitFor({ state: 'detached' });

    await page.keyboard.press('Control+t');
    await page.getByRole('combobox', { name: 'HTTP method' }).selectOption('PUT');
    await bridge.api('POST', '/test/close', {});
    await discard.getByText('2 tabs have unsaved changes.').waitFor();
    await page.keyboard.press('Escape');
    await discard.waitFor({ state: 'detached' });
    assert.equal((await bridge.log()).window.includes('destroy'), false);

    // The native menu's Close Tab asks for the unsaved active tab.
    await menuEvent(bridge, page, 'close_tab');
    await discard.getByText(/has unsaved changes\.$/).waitFor();
    await discard.getByRole('button', { name: 'Discard changes' }).click();
    await discard.waitFor({ state: 'detached' });

    await bridge.api('POST', '/test/close', {});
    await discard.getByText('1 tab has unsaved changes.').waitFor();
    await discard.getByRole('button', { name: 'Discard changes' }).click();
    await until(async () => (await bridge.log()).window.includes('destroy'), 'the destroy');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
