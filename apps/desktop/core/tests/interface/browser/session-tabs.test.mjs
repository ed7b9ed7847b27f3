// Tabs in Chromium against the real bridge: opening requests, environments and
// folders, switching with unsaved edits kept, closing with the discard
// question, reordering by drag, and the open tabs restored after a reload.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir, acceptTerms } from './harness.mjs';

const ok = (r) => {
  assert.ok('ok' in r, JSON.stringify(r));
  return r.ok;
};

test('tabs keep edits across switches, ask before discarding, reorder and come back after a reload', async () => {
  const root = join(tempDir(), 'tabs-ws');
  mkdirSync(root);
  const bridge = await startBridge([root]);
  try {
    await acceptTerms(bridge);
    ok(await bridge.invoke('create_workspace', { root, name: 'Tabs', seedSample: false }));
    for (const name of ['one', 'two', 'three', 'a']) ok(await bridge.invoke('create_request', { dir: root, name }));
    ok(await bridge.invoke('create_environment', { root, name: 'Staging' }));

    const { page, problems } = await openPage(bridge.url);
    const row = (title) => page.locator(`[role=treeitem][title="${title}"]`);
    const strip = page.getByRole('tablist', { name: 'Open tabs' });
    const tab = (title) => strip.locator(`[role=tab][title="${title}"]`);
    const titles = () => strip.locator('[role=tab]').evaluateAll((els) => els.map((e) => e.getAttribute('title')));
    await row('one').waitFor();
    for (const name of ['one', 'two', 'three']) await row(name).click();
    await until(async () => (await titles()).length === 3, 'three tabs');
    // The same request again only activates its tab.
    await row('one').click();
    assert.deepEqual(await titles(), ['one', 'two', 'three']);
    assert.equal(await tab('one').getAttribute('aria-selected'), 'true');

    // A click in the middle of a short tab activates it; its close button lies to the right.
    await row('a').click();
    await tab('a').waitFor();
    await row('one').click();
    const box = await tab('a').boundingBox();
    const close = await tab('a').getByRole('button', { name: 'Close tab' }).boundingBox();
    assert.ok(close.x > box.x + box.width / 2, `the close button (${close.x}) right of the middle of the tab (${box.x}+${box.width})`);
    await tab('a').click();
    assert.equal(await tab('a').getAttribute('aria-selected'), 'true');
    await tab('a').getByRole('button', { name: 'Close tab' }).click();
    await tab('a').waitFor({ state: 'detached' });
    await row('one').click();
    assert.deepEqual(await titles(), ['one', 'two', 'three']);

    // An edit survives a switch, and the left tab shows the dot.
    const method = page.getByLabel('HTTP method');
    await method.selectOption('PUT');
    await tab('two').click();
    await tab('one').getByLabel('Unsaved changes').waitFor();
    assert.equal(await method.inputValue(), 'GET');
    // The dot has the accent colour of either theme.
    for (const [theme, accent] of [['dark', 'rgb(14, 206, 198)'], ['light', 'rgb(11, 179, 172)']]) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      const colour = await tab('one').getByLabel('Unsaved changes').evaluate((e) => getComputedStyle(e).backgroundColor);
      assert.equal(colour, accent, `the unsaved dot in the ${theme} theme`);
    }
    await page.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
    await tab('one').click();
    assert.equal(await method.inputValue(), 'PUT');

    // Environment and folder tabs.
    await page.getByRole('button', { name: 'Staging' }).first().click();
    await tab('Staging').waitFor();
    await page.getByTitle('Edit workspace properties').click();
    await tab('Workspace').waitFor();

    // Reordering: the first tab dropped on the third lands after it.
    await tab('one').dragTo(tab('three'));
    await until(async () => (await titles()).join() === 'two,three,one,Staging,Workspace', 'the reorder');

    // Closing the edited tab asks; cancelling keeps it.
    await tab('one').click();
    await tab('one').getByRole('button', { name: 'Close tab' }).click();
    const discard = page.getByRole('dialog', { name: 'Discard unsaved changes?' });
    await discard.getByText('“one” has unsaved changes.').waitFor();
    await discard.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await tab('one').count(), 1);

    // The tab list is kept per workspace and reopened after a reload, same order, same active tab.
    await tab('three').click();
    await until(
      async () =>
        JSON.parse(await page.evaluate((k) => localStorage.getItem(k), `orvanel:openTabs:${root}`))?.active?.path?.endsWith(
          'three.request.yaml'
        ),
      'the stored tabs'
    );
    await page.reload();
    await until(async () => (await titles()).join() === 'two,three,one,Staging,Workspace', 'the restored tabs');
    await until(async () => (await tab('three').getAttribute('aria-selected')) === 'true', 'the restored active tab');

    // Close others asks about the one with changes? The reload dropped them: nothing to ask.
    await tab('three').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Close others' }).click();
    await until(async () => (await titles()).join() === 'three', 'only three left');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
