// The page's frame in Chromium against the real bridge: themes, pane sizes kept
// across a restart, notices in the status bar, menu events, the palette and
// shortcuts, and the window-close guard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir, acceptTerms, pastGate, listening, menuEvent, quietUpdateCheck } from './harness.mjs';

const DOCS = 'https://orvanel.app/docs';

// A page past the terms gate, booted (the splash gone, the mount done, the
// core's events listened to), its timed update check quiet.
async function booted(bridge, size = { width: 1200, height: 800 }) {
  const { page, problems } = await openPage(bridge.url, quietUpdateCheck);
  await page.setViewportSize(size);
  await page.getByText('No request open').waitFor();
  await until(async () => (await page.$('#boot-splash')) === null, 'the splash to go');
  await pastGate(page);
  await listening(page);
  return { page, problems };
}

const status = (page) => page.locator('footer');

async function freePort() {
  const { createServer } = await import('node:net');
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

test('themes: the stored preference, an unknown one, the palette cycle and auto following the system', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const { page, problems } = await booted(bridge);
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');

    // A stored light theme: the splash is painted white before the interface's script runs.
    await page.evaluate(() => localStorage.setItem('orvanel:theme', 'light'));
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/_app/**', async (route) => {
      await held;
      await route.continue().catch(() => {});
    });
    await page.reload({ waitUntil: 'commit' });
    await page.waitForSelector('#boot-splash');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.equal(
      await page.$eval('#boot-splash', (e) => getComputedStyle(e).backgroundColor),
      'rgb(255, 255, 255)'
    );
    release();
    await page.getByText('No request open').waitFor();
    await page.unrouteAll({ behavior: 'wait' });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 255, 255)');

    // Something that is no theme reads as dark and is rewritten at once.
    await page.evaluate(() => localStorage.setItem('orvanel:theme', 'sepia'));
    await page.reload();
    await page.getByText('No request open').waitFor();
    await pastGate(page);
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    await until(async () => (await page.evaluate(() => localStorage.getItem('orvanel:theme'))) === 'dark', 'dark stored');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(30, 30, 34)');

    // The palette cycles dark → light → auto → dark and sets the native theme.
    const cycle = async (title) => {
      await page.keyboard.press('Control+k');
      await page.getByRole('textbox', { name: 'Command' }).fill('switch theme');
      await page.getByRole('option', { name: new RegExp(title) }).waitFor();
      await page.keyboard.press('Enter');
      await page.getByRole('dialog', { name: 'Command palette' }).waitFor({ state: 'detached' });
    };
    await page.emulateMedia({ colorScheme: 'dark' });
    await cycle('Switch theme to light');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    await cycle('Switch theme to auto');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvanel:theme')), 'auto');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    // The system switches to light while the page runs.
    await page.emulateMedia({ colorScheme: 'light' });
    await until(async () => (await page.getAttribute('html', 'data-theme')) === 'light', 'auto to follow');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvanel:theme')), 'auto');
    await cycle('Switch theme to dark');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    // The native theme is set through the core, after the page has switched.
    for (const a of ['set_theme light', 'set_theme auto', 'set_theme dark'])
      await until(async () => (await bridge.log()).window.includes(a), a);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('pane sizes: the sidebar is dragged, kept as a fraction, and restored after a restart on the same port', async () => {
  const home = tempDir();
  const port = await freePort();
  let bridge = await startBridge([], { home, port });
  try {
    await acceptTerms(bridge);
    let { page, problems } = await booted(bridge);
    const sidebar = page.locator('[data-pane=sidebar]');
    // Fractions come from the window size at mount: start again at 1200 px.
    await page.evaluate(() => localStorage.removeItem('orvanel:paneSizes'));
    await page.reload();
    await page.getByText('No request open').waitFor();
    assert.equal((await sidebar.boundingBox()).width, 260);

    // The older pixel form is read and rewritten at once as fractions.
    await page.evaluate(() => localStorage.setItem('orvanel:paneSizes', JSON.stringify({ sidebarW: 300 })));
    await page.reload();
    await page.getByText('No request open').waitFor();
    await until(async () => (await sidebar.boundingBox()).width === 300, 'a 300 px sidebar');
    const stored = async () => JSON.parse(await page.evaluate(() => localStorage.getItem('orvanel:paneSizes')));
    await until(async () => (await stored()).sidebarF === 0.25, 'the new form');
    assert.deepEqual(Object.keys(await stored()).sort(), ['dock', 'reqPaneFH', 'reqPaneFW', 'sidebarF']);

    // Dragging the splitter by 60 px, then far beyond the maximum.
    const splitter = page.getByRole('separator', { name: 'Resize sidebar' });
    const box = await splitter.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x, y);
    await page.mouse.down();
    await page.mouse.move(box.x + 30, y);
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging-splitter')), true);
    await page.mouse.move(box.x + 60, y);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging-splitter')), false);
    assert.equal((await sidebar.boundingBox()).width, 360);
    assert.equal((await stored()).sidebarF, 0.3);

    // A narrower window keeps the proportion within the clamps.
    await page.setViewportSize({ width: 800, height: 600 });
    await until(async () => (await sidebar.boundingBox()).width === 240, 'the fraction of 800 px');
    await page.setViewportSize({ width: 500, height: 600 });
    await until(async () => (await sidebar.boundingBox()).width === 140, 'W − 360 to win');
    await page.setViewportSize({ width: 1200, height: 800 });
    assert.deepEqual(problems, []);
    await page.close();

    await bridge.stop();
    bridge = await startBridge([], { home, port });
    ({ page, problems } = await booted(bridge));
    assert.equal((await page.locator('[data-pane=sidebar]').boundingBox()).width, 360);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('notices: errors are kept with their count, dismissed newest first, copied; information goes by itself', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const { page, problems } = await booted(bridge);
    const counts = status(page).getByTitle('Warnings / Errors');
    assert.equal((await counts.innerText()).replace(/\s+/g, ' ').trim(), '0 0');

    const docs = async () => {
      await page.keyboard.press('Control+k');
      await page.getByRole('textbox', { name: 'Command' }).fill('documentation');
      await page.getByRole('option', { name: /Documentation/ }).click();
    };
    await bridge.api('POST', '/test/opener', { fail: 'first failure' });
    await docs();
    await status(page).getByText(`Couldn't open ${DOCS}: first failure`).waitFor();
    await bridge.api('POST', '/test/opener', { fail: 'second failure' });
    await docs();
    await status(page).getByText(`Couldn't open ${DOCS}: second failure`).waitFor();
    assert.equal(await status(page).getByText('first failure').count(), 0);
    assert.equal((await counts.innerText()).replace(/\s+/g, ' ').trim(), '0 2');

    // From here the page's timers move only with the test's clock: a copy's check
    // mark and an information notice each last a moment, and on a loaded machine
    // that moment can pass before a check reaches the page.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await status(page).getByRole('button', { name: 'Copy to clipboard' }).click();
    await until(async () => (await bridge.log()).clipboard.includes(`Couldn't open ${DOCS}: second failure`), 'the copy');
    await status(page).getByTitle('Copied').waitFor();
    await page.clock.runFor(1200);
    await status(page).getByTitle('Copied').waitFor({ state: 'detached' });

    await status(page).getByRole('button', { name: 'Dismiss' }).click();
    await status(page).getByText(`Couldn't open ${DOCS}: first failure`).waitFor();
    assert.equal((await counts.innerText()).replace(/\s+/g, ' ').trim(), '0 1');
    await status(page).getByRole('button', { name: 'Dismiss' }).click();
    assert.equal((await counts.innerText()).replace(/\s+/g, ' ').trim(), '0 0');

    // A manual update check: the information notice, then its failure (the
    // bridge has no updater) as an error.
    await menuEvent(bridge, page, 'check_updates');
    await status(page).getByText(/^Update check failed: /).waitFor();
    const info = status(page).getByText('Checking for updates…');
    assert.equal(await info.count(), 0); // the error shows instead of the message
    await status(page).getByRole('button', { name: 'Dismiss' }).click();
    await info.waitFor();
    // It goes by itself (the exact 2500 ms are the page state's unit tests).
    await page.clock.runFor(2500);
    await info.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('menu events: open folder asks for a folder, documentation opens the site', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const { page, problems } = await booted(bridge);
    await menuEvent(bridge, page, 'open_folder');
    await until(async () => (await bridge.log()).dialogs.length === 1, 'the folder picker');
    assert.deepEqual((await bridge.log()).dialogs[0], { kind: 'folder', title: 'Open folder' });
    await menuEvent(bridge, page, 'docs');
    await until(async () => (await bridge.log()).opened.includes(DOCS), 'the documentation');
    assert.equal(await status(page).getByRole('button', { name: 'Dismiss' }).count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('menu events rest while a dialog is open, and act once it is closed', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const { page, problems } = await booted(bridge);
    await menuEvent(bridge, page, 'settings');
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.waitFor();
    // Each handled by the page while the dialog is open: they do nothing.
    for (const id of ['open_folder', 'about', 'certificates', 'docs', 'settings']) await menuEvent(bridge, page, id);
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
    // A later menu event acts.
    await menuEvent(bridge, page, 'open_folder');
    await until(async () => (await bridge.log()).dialogs.length === 1, 'the folder picker');
    const log = await bridge.log();
    assert.deepEqual(log.dialogs, [{ kind: 'folder', title: 'Open folder' }]);
    assert.deepEqual(log.opened, []);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('palette and shortcuts: matching, selection keys, no matches, Escape; Ctrl+O and Ctrl+K', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const { page, problems } = await booted(bridge);
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    const input = page.getByRole('textbox', { name: 'Command' });
    const selected = () => palette.locator('[role=option][aria-selected=true]').innerText();

    await page.keyboard.press('Control+k');
    await palette.waitFor();
    await until(() => input.evaluate((e) => e === document.activeElement), 'the focus in the command field');
    assert.equal(await input.getAttribute('placeholder'), 'Type a command or request name…');
    assert.equal(await palette.getByRole('option').count(), 20);
    assert.match(await selected(), /^Send request/);
    await page.keyboard.press('ArrowUp');
    assert.match(await selected(), /^Send request/);
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
    assert.match(await selected(), /^New SSE request/);
    // The fifth row goes out of the list: the first is selected.
    await input.fill('history');
    assert.match(await selected(), /^Pause history recording/);
    await input.fill('per host');
    assert.deepEqual(await palette.getByRole('option').allTextContents(), [
      'Certificates Client certificates, registered per host Action'
    ]);
    await input.fill('zzz');
    await palette.getByText('No matches.').waitFor();
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });

    // A click outside closes it; a row under the pointer is selected.
    await page.keyboard.press('Control+k');
    await palette.getByRole('option', { name: /Manage cookies/ }).hover();
    assert.match(await selected(), /^Manage cookies/);
    await page.mouse.click(5, 790);
    await palette.waitFor({ state: 'detached' });

    await page.keyboard.press('Control+o');
    await until(async () => (await bridge.log()).dialogs.length === 1, 'the folder picker');
    assert.equal((await bridge.log()).dialogs[0].title, 'Open folder');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('closing the window without unsaved tabs destroys it', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const { problems } = await booted(bridge);
    await bridge.api('POST', '/test/close', {});
    await until(async () => (await bridge.log()).window.includes('destroy'), 'the destroy');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
