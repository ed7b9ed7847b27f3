// A key press that a field, the prompt or the palette acts on is theirs alone:
// the page's shortcuts pass over it. With a POST request tab open, Ctrl+Enter in
// the commit box, the body editor, a prompt and the palette does what that
// place does and sends nothing to the recording server; pressed on the page it
// sends, once.
import { execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until, tempDir, acceptTerms, shownNotice } from './harness.mjs';
import { call, openWorkspacePage } from './tools-support.mjs';
import { fromPalette } from './dialogs-support.mjs';

test('Ctrl+Enter taken by the commit box, the code editor, a prompt or the palette sends no request', async () => {
  const received = [];
  const server = createServer((req, res) => {
    received.push(`${req.method} ${req.url}`);
    res.setHeader('Content-Type', 'application/json');
    res.end('{"ok":true}');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const home = tempDir();
  writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Tester\n\temail = tester@example.invalid\n[init]\n\tdefaultBranch = main\n');
  const bridge = await startBridge([], { home, env: { GIT_CONFIG_NOSYSTEM: '1' } });
  try {
    await acceptTerms(bridge);
    const root = join(tempDir(), 'keys');
    await call(bridge, 'create_workspace', { root, name: 'Keys', seedSample: false });
    const path = await call(bridge, 'create_request', { dir: root, name: 'Create order', protocol: 'http' });
    const stored = await call(bridge, 'load_request', { path });
    const url = `http://127.0.0.1:${server.address().port}/orders`;
    await call(bridge, 'save_request', { path, request: { ...stored, method: 'POST', url } });
    execFileSync('git', ['init', '-q'], { cwd: root, env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1' } });

    const { page, problems } = await openWorkspacePage(bridge, root);
    await page.locator('[role=treeitem][title="Create order"]').click();
    await until(async () => (await page.getByRole('textbox', { name: 'Address' }).inputValue()) === url, 'the request tab');
    const scm = page.getByRole('region', { name: 'Source Control' });
    const nothingSent = (where) => assert.deepEqual(received, [], `Ctrl+Enter in ${where} sent the request`);

    // The commit box commits.
    const message = scm.getByRole('textbox', { name: 'Commit message' });
    await message.fill('First requests');
    await message.press('Control+Enter');
    await shownNotice(page, 'Changes committed');
    await scm.getByText('Working tree clean').waitFor();
    nothingSent('the commit box');

    // The body editor takes it as its own: a new line.
    await page.locator('.editor').getByRole('tab', { name: 'Body', exact: true }).click();
    await page.getByRole('radio', { name: 'Raw' }).check();
    const code = page.locator('.section .cm-content').first();
    await code.click();
    await page.keyboard.type('{}');
    await page.keyboard.press('Control+Enter');
    await until(async () => (await code.locator('.cm-line').count()) === 2, 'the line the editor added');
    nothingSent('the code editor');

    // A prompt submits.
    await fromPalette(page, 'New folder');
    await page.getByRole('dialog', { name: 'New folder' }).waitFor();
    await until(() => page.evaluate(() => !!document.activeElement?.matches('[role="dialog"] input')), 'the focus in the name field');
    await page.keyboard.type('Archive');
    await page.keyboard.press('Control+Enter');
    await until(() => existsSync(join(root, 'Archive')), 'the folder made by the prompt');
    nothingSent('a prompt');

    // The palette runs its chosen entry (one that opens nothing over the page).
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    const before = await theme();
    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Command palette' }).waitFor();
    await until(() => page.getByRole('textbox', { name: 'Command' }).evaluate((e) => e === document.activeElement), 'the focus in the palette');
    await page.keyboard.type('Switch theme');
    await page.keyboard.press('Control+Enter');
    await page.getByRole('dialog', { name: 'Command palette' }).waitFor({ state: 'detached' });
    await until(async () => (await theme()) !== before, 'the theme switched from the palette');
    nothingSent('the palette');

    // On the page itself the shortcut sends, and only that once.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+Enter');
    await until(() => received.length > 0, 'the send from the page');
    await page.getByRole('region', { name: 'Response' }).getByText('200 OK').waitFor();
    assert.deepEqual(received, ['POST /orders']);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
    server.close();
  }
});
