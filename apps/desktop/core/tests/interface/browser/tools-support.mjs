// What the tools suites share: a command that must succeed, and a page that
// opens a workspace (with stored tabs) the way a restart does.
import assert from 'node:assert/strict';
import { openPage, pastGate } from './harness.mjs';

export async function call(bridge, name, args) {
  const r = await bridge.invoke(name, args);
  assert.ok(!('err' in r), `${name}: ${JSON.stringify(r)}`);
  return r.ok;
}

// `before(page)` runs before the workspace loads (for example to fix the clock).
export async function openWorkspacePage(bridge, root, tabs = [], before = async () => {}) {
  const { page, problems } = await openPage(bridge.url);
  await before(page);
  await page.evaluate(
    ([root, tabs]) => {
      localStorage.setItem('orvanel:lastWorkspace', root);
      if (tabs.length > 0)
        localStorage.setItem(`orvanel:openTabs:${root}`, JSON.stringify({ tabs, active: tabs[tabs.length - 1] }));
    },
    [root, tabs]
  );
  await page.reload();
  await pastGate(page);
  return { page, problems };
}

// Presses a "⋮" button and checks that its menu hangs below it, its anchor
// `inset` px left of the button's right edge and `gap` px below its bottom (then
// kept 8 px inside the window like every menu).
export async function menuBelow(page, button, inset, gap) {
  await button.click();
  const menu = page.getByRole('menu');
  await menu.waitFor();
  await page.waitForFunction(() => getComputedStyle(document.querySelector('[role="menu"]')).visibility === 'visible');
  const b = await button.boundingBox();
  const m = await menu.boundingBox();
  const [w, h] = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
  const inside = (at, size, room) => Math.max(8, Math.min(at, room - size - 8));
  assert.equal(Math.round(m.x), Math.round(inside(Math.max(8, b.x + b.width - inset), m.width, w)), "the menu hangs from the button's right edge");
  assert.equal(Math.round(m.y), Math.round(inside(b.y + b.height + gap, m.height, h)), 'the menu hangs below the button');
  return menu;
}
