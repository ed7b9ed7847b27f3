// A key press that a field, the prompt or the palette acts on is theirs alone:
// the page's shortcuts pass over it. With a POST request tab open, Ctrl+Enter in
// the commit box, a prompt and the palette does what that place does and sends
// nothing to the recording server. In the request's code editors it is the
// send, once, with the text as shown, and adds no line; with no address to
// send to the editor keeps its own Ctrl+Enter. Pressed on the page it sends.
import { execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until, tempDir, acceptTerms, shownNotice } from './harness.mjs';
import { call, openWorkspacePage } from './tools-support.mjs';
import { fromPalette } from './dialogs-support.mjs';

test('Ctrl+Enter taken by the commit box, a prompt or the palette sends nothing; from the body and script editors it sends', async () => {
  const received = [];
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      received.push({ line: `${req.method} ${req.url}`, body });
      res.setHeader('Content-Type', 'application/json');
      res.end('{"ok":true}');
    });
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

    // With no address the body editor keeps Ctrl+Enter for its own new line.
    const address = page.getByRole('textbox', { name: 'Address' });
    await address.fill('');
    await page.locator('.editor').getByRole('tab', { name: 'Body', exact: true }).click();
    await page.getByRole('radio', { name: 'Raw' }).check();
    const code = page.locator('.section .cm-content').first();
    const lines = () => code.locator('.cm-line').allInnerTexts();
    await code.click();
    await page.keyboard.press('Control+Enter');
    await until(async () => (await lines()).length === 2, 'the line the editor added');
    nothingSent('the body editor of a request without an address');

    // With the address back it sends the body just typed, as the editor shows it.
    await address.fill(url);
    await code.click();
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.type('{"id": 7}');
    await page.keyboard.press('Control+Enter');
    await until(() => received.length > 0, 'the send from the body editor');
    await page.getByRole('button', { name: 'Send', exact: true }).waitFor();
    assert.deepEqual(await lines(), ['{"id": 7}'], 'the body editor after Ctrl+Enter');
    assert.deepEqual(received, [{ line: 'POST /orders', body: '{"id": 7}' }]);

    // From the pre-request script editor: the script just typed is the one the
    // send asks about, and the editor adds no line.
    await page.locator('.editor').getByRole('tab', { name: 'Pre-script' }).click();
    const script = page.locator('.section .cm-content').first();
    await script.click();
    await page.keyboard.type("ov.variables.set('seen', '1');");
    await page.keyboard.press('Control+Enter');
    const consent = page.getByRole('dialog', { name: 'Enable this script?' });
    await consent.waitFor();
    await consent.getByRole('button', { name: 'Enable & run' }).click();
    await until(() => received.length > 1, 'the send from the script editor');
    await page.getByRole('button', { name: 'Send', exact: true }).waitFor();
    assert.deepEqual(await script.locator('.cm-line').allInnerTexts(), ["ov.variables.set('seen', '1');"], 'the script editor after Ctrl+Enter');

    // Ctrl+L from inside the editor still moves to the address, its text selected.
    await script.click();
    await page.keyboard.press('Control+l');
    await until(
      () => address.evaluate((e) => e === document.activeElement && e.selectionStart === 0 && e.selectionEnd === e.value.length),
      'the address focused with its text selected'
    );

    // On the page itself the shortcut sends too; every press sent just once.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+Enter');
    await until(() => received.length > 2, 'the send from the page');
    await page.getByRole('region', { name: 'Response' }).getByText('200 OK').waitFor();
    assert.deepEqual(
      received,
      Array.from({ length: 3 }, () => ({ line: 'POST /orders', body: '{"id": 7}' }))
    );
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
    server.close();
  }
});
