// A menu button's tooltip never covers the menu it opened. The button has no
// native tooltip (an empty title, which also keeps an enclosing row's title
// away), keeps its accessible name, and shows the page's own tooltip after the
// pointer rests on it, except while a menu is open.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, tempDir, acceptTerms } from './harness.mjs';
import { call, openWorkspacePage } from './tools-support.mjs';

test("a menu button's tooltip shows on rest, not while its menu is open", async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const root = join(tempDir(), 'tips');
    await call(bridge, 'create_workspace', { root, name: 'Tips', seedSample: false });
    await call(bridge, 'create_request', { dir: root, name: 'Health', protocol: 'http' });
    const { page, problems } = await openWorkspacePage(bridge, root);
    await page.locator('[role=treeitem][title="Health"]').click();
    await page.getByRole('textbox', { name: 'Address' }).waitFor();
    const tip = page.getByRole('tooltip');
    const away = () => page.mouse.move(700, 500);

    // The button by its accessible name (with the row it sits in), its tooltip, how its menu closes.
    const row = page.locator('[role=treeitem][title="Health"]');
    const buttons = [
      [page, 'Workspace menu', 'Workspace menu', 'Escape'],
      [page, 'Environments menu', 'Environments menu', 'Escape'],
      [page, 'Source Control menu', 'Source Control menu', 'press'],
      [page, 'App menu', 'Menu', 'press'],
      [page, 'Copy as code', 'Copy as code', 'Escape'],
      [row, 'Request menu', 'Request menu', 'Escape']
    ];
    for (const [within, name, text, close] of buttons) {
      const button = within.getByRole('button', { name, exact: true });
      assert.equal(await button.getAttribute('title'), '', `${name}: no native tooltip`);
      await away();
      await tip.waitFor({ state: 'hidden' });
      const rested = Date.now();
      await button.hover();
      await tip.getByText(text, { exact: true }).waitFor();
      const delay = Date.now() - rested;
      // Below the button.
      const [b, t] = [await button.boundingBox(), await tip.boundingBox()];
      assert.ok(t.y >= b.y + b.height, `${name}: the tooltip below the button`);

      // Pressed: the menu opens and the tooltip goes, and resting on the button again shows none.
      await button.click();
      await page.getByRole('menu').waitFor();
      await tip.waitFor({ state: 'hidden' });
      await page.mouse.move(b.x - 40, b.y + b.height / 2);
      await button.hover();
      // Nothing to wait for but time: twice as long as the tooltip took to come.
      await page.waitForTimeout(2 * delay + 300);
      assert.equal(await tip.isVisible(), false, `${name}: a tooltip while its menu is open`);
      assert.equal(await button.getAttribute('title'), '', `${name}: no native tooltip while its menu is open`);
      assert.equal(await within.getByRole('button', { name, exact: true }).count(), 1, `${name}: the name kept`);

      if (close === 'press') await button.click();
      else await page.keyboard.press(close);
      await page.getByRole('menu').waitFor({ state: 'detached' });
    }
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
