// The request editor, the send flow and the response pane in Debian's Chromium
// against the real orvanel-bridge and an HTTP server on 127.0.0.1 started here.
//
// Named .suite.mjs so CTest does not pick it up yet: it needs the page's host
// (routes/host.svelte.ts) wired to the session, tabs and send flow. Once that is
// on main, rename it to editor.test.mjs (it passed, 8 of 8, against such a host).
import { createServer } from 'node:http';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir, acceptTerms, pastGate, shownNotice } from './harness.mjs';

// The peer: JSON with a cookie, a redirect, HTML that tries to load and run
// things, a binary body, an echo, an endpoint that answers when the test
// releases it, and one that answers only when closed.
async function startPeer() {
  const seen = [];
  const slow = new Set();
  const held = [];
  const bytes = Buffer.alloc(2048);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 0xff;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      seen.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
      switch (url.pathname) {
        case '/json':
          res.writeHead(200, { 'Content-Type': 'application/json', 'Set-Cookie': 'session=abc123; Path=/' });
          return res.end('{"hello":"world","n":[1,2]}');
        case '/redirect':
          res.writeHead(302, { Location: '/json' });
          return res.end();
        case '/html':
          res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
          return res.end(
            `<h1>Rendered page</h1><img src="http://127.0.0.1:${server.address().port}/pixel.png">` +
              `<script>fetch('http://127.0.0.1:${server.address().port}/beacon')</script>`
          );
        case '/bin':
          res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
          return res.end(bytes);
        case '/held':
          held.push(res);
          return;
        case '/slow':
          // Held until the client leaves or the peer stops.
          slow.add(res);
          res.on('close', () => slow.delete(res));
          return;
        default:
          res.writeHead(200, { 'Content-Type': 'application/json' });
          return res.end(JSON.stringify({ method: req.method, path: url.pathname, query: url.search, body }));
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    seen,
    bytes,
    release: () => {
      for (const res of held.splice(0)) {
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        res.end('released');
      }
    },
    stop: () =>
      new Promise((r) => {
        for (const s of [...slow, ...held]) s.destroy();
        server.close(r);
      })
  };
}

const ok = (r, what) => {
  assert.ok(r && !('err' in r), `${what}: ${JSON.stringify(r)}`);
  return r.ok;
};

// A workspace in a temporary folder, opened by the page through the launch folder.
async function open() {
  const root = tempDir();
  const bridge = await startBridge([root]);
  await acceptTerms(bridge);
  ok(await bridge.invoke('create_workspace', { root, name: 'Editor', seedSample: false }), 'create_workspace');
  const { page, problems } = await openPage(bridge.url);
  await page.getByRole('button', { name: 'New request' }).first().waitFor();
  await pastGate(page);
  await until(async () => (await page.evaluate(() => localStorage.getItem('orvanel:lastWorkspace'))) === root, 'the workspace open');
  return { root, bridge, page, problems };
}

// Runs a test against a fresh peer, bridge, workspace and page, and stops them.
async function withPage(run) {
  const peer = await startPeer();
  const opened = await open();
  try {
    await run({ ...opened, peer });
  } finally {
    await opened.bridge.stop();
    await peer.stop();
  }
}

const pane = (page) => page.getByRole('region', { name: 'Response' });
const editorText = (page, n = 0) => page.locator('.section .cm-content, .view .cm-content').nth(n).innerText();

async function newRequest(page) {
  await page.getByRole('button', { name: 'New request' }).first().click();
  await page.getByLabel('Address').waitFor();
}

async function typeCode(page, text) {
  const content = page.locator('.section .cm-content').first();
  await content.click();
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.insertText(text);
}

const cell = (page, placeholder, n) => page.locator(`.section input[placeholder="${placeholder}"]`).nth(n);
const lastCell = (page, placeholder) => page.locator(`.section input[placeholder="${placeholder}"]`).last();

test('every part of a request is edited in the page and saved to the workspace', async () => {
  await withPage(async ({ root, bridge, page, problems, peer }) => {
    await newRequest(page);
    await page.getByLabel('HTTP method').selectOption('POST');
    await page.getByLabel('Address').fill(`${peer.base}/echo?q=1`);
    // The address wrote the query rows; a new row writes the address back.
    await page.getByRole('tab', { name: 'Params' }).click();
    await until(async () => (await lastCell(page, 'key').inputValue()) === '' && (await page.locator('.section input[placeholder="key"]').count()) === 2, 'q row and a blank row');
    await cell(page, 'key', 1).fill('page');
    await cell(page, 'value', 1).fill('2');
    assert.equal(await page.getByLabel('Address').inputValue(), `${peer.base}/echo?q=1&page=2`);

    await page.getByRole('tab', { name: 'Headers' }).click();
    await cell(page, 'Header', 0).fill('X-Test');
    await cell(page, 'value', 0).fill('yes');

    await page.getByRole('tab', { name: 'Body' }).click();
    await page.getByRole('radio', { name: 'Raw' }).check();
    await typeCode(page, '{"a":1}');
    await page.getByRole('button', { name: 'Beautify JSON' }).click();
    await until(async () => (await editorText(page)).includes('"a": 1'), 'the beautified body');
    // Another kind keeps the raw text; coming back shows it again.
    await page.getByRole('radio', { name: 'Binary' }).check();
    await page.getByLabel('Body file').fill('/tmp/data.bin');
    await page.getByRole('radio', { name: 'Raw' }).check();
    await until(async () => (await editorText(page)).includes('"a": 1'), 'the raw text after switching');

    await page.getByRole('tab', { name: 'Pre-script' }).click();
    await typeCode(page, "ov.variables.set('ts', '1');");
    await page.getByRole('tab', { name: 'Post-script' }).click();
    await typeCode(page, "ov.test('ok', () => ov.expect(ov.response.code).to.equal(200));");

    await page.getByRole('tab', { name: 'Auth' }).click();
    await page.locator('.section').getByLabel('Type', { exact: true }).selectOption('bearer');
    await page.locator('.section').getByLabel('Token', { exact: true }).fill('{{token}}');
    await page.getByRole('tab', { name: 'Cert' }).click();
    await page.getByLabel('CA bundle', { exact: true }).fill('/tmp/ca.pem');
    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.locator('.section').getByRole('button', { name: 'Override' }).first().click();
    await page.getByLabel('Request timeout (ms)').fill('5000');

    // Saving without a path asks for the name (empty for Untitled).
    await page.getByRole('button', { name: 'Save request' }).click();
    const prompt = page.getByRole('dialog', { name: 'Save request' });
    await prompt.waitFor();
    assert.equal(await prompt.getByRole('textbox').inputValue(), '');
    await prompt.getByRole('textbox').fill('Echo it');
    await prompt.getByRole('button', { name: 'Save' }).click();
    await shownNotice(page, 'Saved');

    const file = readdirSync(root).find((f) => f.endsWith('.yaml') && f.toLowerCase().includes('echo'));
    assert.ok(file, 'the request file in ' + readdirSync(root).join(', '));
    const yaml = readFileSync(join(root, file), 'utf8');
    assert.match(yaml, /X-Test/);
    const stored = ok(await bridge.invoke('load_request', { path: join(root, file) }), 'load_request');
    assert.equal(stored.name, 'Echo it');
    assert.equal(stored.method, 'POST');
    assert.equal(stored.url, `${peer.base}/echo`);
    assert.deepEqual(
      stored.query.map((r) => [r.key, r.value]),
      [
        ['q', '1'],
        ['page', '2']
      ]
    );
    assert.deepEqual(
      stored.headers.map((r) => [r.key, r.value, r.enabled]),
      [['X-Test', 'yes', true]]
    );
    assert.deepEqual(stored.body, { kind: 'raw', content: '{\n  "a": 1\n}', contentType: 'application/json' });
    assert.equal(stored.preScript, "ov.variables.set('ts', '1');");
    assert.equal(stored.postScript, "ov.test('ok', () => ov.expect(ov.response.code).to.equal(200));");
    assert.equal(stored.auth.type, 'bearer');
    assert.equal(stored.auth.token, '{{token}}');
    assert.equal(stored.tls.caCertPath, '/tmp/ca.pem');
    assert.equal(stored.timeoutMs, 5000);
    // Clean after the save: no unsaved dot on the tab.
    await until(async () => (await page.getByLabel('Unsaved changes').count()) === 0, 'the tab clean');
    assert.deepEqual(problems, []);
  });
});

test('a send shows every view of the response, the redirect chain, tests and console, and is recorded', async () => {
  await withPage(async ({ root, bridge, page, problems, peer }) => {
    await newRequest(page);
    await page.getByLabel('Address').fill(`${peer.base}/json`);
    await page.getByRole('tab', { name: 'Post-script' }).click();
    await typeCode(
      page,
      "console.log('seen ' + ov.response.code);\nov.test('is 200', () => ov.expect(ov.response.code).to.equal(200));\nov.test('is 201', () => ov.expect(ov.response.code).to.equal(201));"
    );
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    // The post-script was never enabled: the page asks first.
    const consent = page.getByRole('dialog', { name: 'Enable this script?' });
    await consent.waitFor();
    await consent.getByRole('button', { name: 'Enable & run' }).click();
    await page.getByText('200 OK').waitFor();

    // Body: pretty JSON.
    await until(async () => (await page.locator('.view .cm-content').innerText()).includes('"hello": "world"'), 'pretty body');
    // Headers, with the cookie the server set; the cookie is in the jar.
    await page.getByRole('tab', { name: /^Headers \(\d+\)$/ }).click();
    await page.locator('table.headers').getByText('session=abc123; Path=/').waitFor();
    const cookies = ok(await bridge.invoke('cookies_list'), 'cookies_list');
    assert.ok(cookies.some((c) => c.name === 'session' && c.value === 'abc123'), JSON.stringify(cookies));
    // The request as sent.
    await page.getByRole('tab', { name: 'HTTP' }).click();
    await until(async () => (await page.locator('.view .cm-content').innerText()).startsWith(`GET ${peer.base}/json HTTP/1.1`), 'request as sent');
    // Tests: one of two passed, in the failure style.
    const testsTab = page.getByRole('tab', { name: /Tests/ });
    assert.equal(await testsTab.locator('.badge').innerText(), '1/2');
    assert.equal(await testsTab.locator('.badge.fail').count(), 1);
    await testsTab.click();
    await page.locator('.tests li.fail').getByText('is 201').waitFor();
    // Console.
    await page.getByRole('tab', { name: /Console/ }).click();
    await page.locator('.console').getByText('seen 200').waitFor();

    // A second send asks nothing; history holds both.
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await until(async () => ok(await bridge.invoke('load_history', { workspaceRoot: root, limit: 10 }), 'history').length === 2, 'two history entries');
    assert.equal(await page.getByRole('dialog').count(), 0);

    // A redirect shows its chain. Enter sends nothing while a send is in flight, and
    // the second one ends after its history entry is written: its Send button is back.
    await page.getByRole('button', { name: 'Send', exact: true }).waitFor();
    await page.getByLabel('Address').fill(`${peer.base}/redirect`);
    await page.getByLabel('Address').press('Enter');
    const toggle = page.getByRole('button', { name: '1 redirect' });
    await toggle.waitFor();
    await toggle.click();
    const hop = page.locator('ol.hops li');
    await hop.waitFor();
    assert.match(await hop.innerText(), /^302\s+http:\/\/127\.0\.0\.1:\d+\/redirect\s+→\s+http:\/\/127\.0\.0\.1:\d+\/json$/);
    assert.deepEqual(problems, []);
  });
});

test('the HTML preview runs and loads nothing; a binary body downloads through the save dialog', async () => {
  await withPage(async ({ bridge, page, problems, peer }) => {
    await newRequest(page);
    await page.getByLabel('Address').fill(`${peer.base}/html`);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await pane(page).getByRole('tab', { name: 'Preview' }).click();
    const frame = page.locator('iframe[title="Rendered response body"]');
    await frame.waitFor();
    assert.equal(await frame.getAttribute('sandbox'), '');
    assert.equal(await frame.getAttribute('referrerpolicy'), 'no-referrer');
    await page.frameLocator('iframe[title="Rendered response body"]').getByText('Rendered page').waitFor();
    await page.getByText('Sandboxed preview — scripts and remote resources').waitFor();
    // The frame has tried both and been refused.
    await until(
      () => problems.some((p) => p.includes('pixel.png')) && problems.some((p) => p.includes("'allow-scripts' permission is not set")),
      'the refusals of the preview'
    );
    const paths = peer.seen.map((s) => s.path);
    assert.ok(!paths.includes('/pixel.png') && !paths.includes('/beacon'), paths.join(','));
    // A JSON response falls back from Preview to Body.
    await page.getByLabel('Address').fill(`${peer.base}/json`);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    // The HTML answer was 200 OK too: wait for the view to change.
    await until(async () => (await pane(page).getByRole('tab', { name: 'Body' }).getAttribute('aria-selected')) === 'true', 'the body view');

    await page.getByLabel('Address').fill(`${peer.base}/bin`);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await until(
      async () => (await page.locator('.view .cm-content').innerText()).includes('[binary body — 2048 bytes, base64 omitted]'),
      'the binary notice'
    );
    const out = join(tempDir(), 'body.bin');
    await bridge.api('POST', '/test/dialogs', { answers: [out] });
    await page.getByRole('button', { name: 'Download' }).click();
    await shownNotice(page, 'Response downloaded');
    assert.deepEqual(readFileSync(out), peer.bytes);
    const dialog = (await bridge.log()).dialogs.at(-1);
    assert.equal(dialog.kind, 'save');
    assert.equal(dialog.defaultName, 'untitled-response.txt');
    // The only complaints are the browser refusing what the preview asked for.
    const blocked = (p) => /Content Security Policy|policy violation|sandboxed and the 'allow-scripts' permission is not set/.test(p);
    assert.ok(problems.some((p) => p.includes('pixel.png')), problems.join('\n'));
    assert.ok(problems.some((p) => p.includes("'allow-scripts' permission is not set")), problems.join('\n'));
    assert.deepEqual(problems.filter((p) => !blocked(p)), []);
  });
});

test('cancelling a slow send shows only a notice and records nothing', async () => {
  await withPage(async ({ root, bridge, page, problems, peer }) => {
    await newRequest(page);
    await page.getByLabel('Address').fill(`${peer.base}/slow`);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText('Sending…').waitFor();
    await until(() => peer.seen.some((s) => s.path === '/slow'), 'the request at the peer');
    await page.getByRole('button', { name: 'Cancel', exact: true }).click();
    await shownNotice(page, 'Cancelled');
    await page.getByText('Send a request to see the response.').waitFor();
    assert.equal(await page.locator('.error-box').count(), 0);
    assert.deepEqual(ok(await bridge.invoke('load_history', { workspaceRoot: root, limit: 10 }), 'history'), []);
    assert.deepEqual(problems, []);
  });
});

test('a request below a folder shows what it inherits, and the send applies it', async () => {
  await withPage(async ({ root, bridge, page, problems, peer }) => {
    const dir = ok(await bridge.invoke('create_folder', { parent: root, name: 'api' }), 'create_folder');
    const folderPath = typeof dir === 'string' ? dir : join(root, 'api');
    const variable = (key, value) => ({ key, value, enabled: true, secret: false, script: false, reference: '' });
    ok(
      await bridge.invoke('save_folder_settings', {
        path: folderPath,
        settings: {
          variables: [variable('token', 's3cret'), variable('base', peer.base)],
          auth: { type: 'bearer', token: '{{token}}' },
          headers: [{ key: 'X-Trace', value: 't1', enabled: true }],
          preScript: '',
          postScript: '',
          timeoutMs: 2500,
          followRedirects: null,
          maxRedirects: null
        }
      }),
      'save_folder_settings'
    );
    const path = ok(await bridge.invoke('create_request', { dir: folderPath, name: 'Inner', protocol: 'http' }), 'create_request');
    const request = ok(await bridge.invoke('load_request', { path }), 'load_request');
    ok(await bridge.invoke('save_request', { path, request: { ...request, url: '{{base}}/echo', auth: { type: 'inherit' } } }), 'save_request');
    await page.reload();
    await page.locator(`[role="treeitem"][data-path="${folderPath}"]`).waitFor();
    const row = page.locator(`[role="treeitem"][data-path="${path}"]`);
    if (!(await row.isVisible()))
      await page.locator(`[role="treeitem"][data-path="${folderPath}"]`).getByRole('button', { name: 'Expand' }).click();
    await row.click();
    await until(async () => (await page.getByLabel('Address').inputValue()) === '{{base}}/echo', 'the request open');
    // The reference is known: its span is marked so.
    await page.locator('.var-field .backdrop .known', { hasText: '{{base}}' }).first().waitFor();

    const headersTab = page.getByRole('tab', { name: 'Headers' });
    assert.equal(await headersTab.getAttribute('title'), 'Headers inherited from api');
    await headersTab.click();
    const inheritedHeaders = page.getByRole('region', { name: 'Inherited headers' });
    assert.match(await inheritedHeaders.innerText(), /X-Trace\s+t1\s+api/);

    await page.getByRole('tab', { name: 'Auth' }).click();
    const inheritedAuth = page.getByRole('region', { name: 'Inherited auth' });
    assert.match(await inheritedAuth.innerText(), /from api/);
    assert.match(await inheritedAuth.innerText(), /Token\s+\{\{token\}\}/);
    assert.equal(
      await page.getByRole('tab', { name: 'Settings' }).getAttribute('title'),
      'Timeout / redirects inherited from api'
    );

    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText('200 OK').waitFor();
    const echo = peer.seen.find((s) => s.path === '/echo');
    assert.equal(echo.headers.authorization, 'Bearer s3cret');
    assert.equal(echo.headers['x-trace'], 't1');
    // The history names the saved request (recorded after the answer shows).
    let history = [];
    await until(async () => (history = ok(await bridge.invoke('load_history', { workspaceRoot: root, limit: 10 }), 'history')).length === 1, 'the entry');
    assert.equal(history[0].name, 'Inner');
    assert.equal(history[0].sourcePath, path);

    // The folder's scripts are code, not templates: no variable marks there, while
    // its headers mark a known reference.
    await page.locator(`[role="treeitem"][data-path="${folderPath}"]`).click();
    const folderEditor = page.locator('.folder-editor');
    await folderEditor.getByRole('tab', { name: 'Headers' }).click();
    await folderEditor.locator('.var-field .backdrop').first().waitFor();
    for (const script of ['Pre-script', 'Post-script']) {
      await folderEditor.getByRole('tab', { name: script }).click();
      const code = folderEditor.locator('.cm-content');
      await code.click();
      await page.keyboard.insertText("ov.variables.set('t', '{{token}}{{nope}}');");
      await until(async () => (await code.innerText()).includes('{{nope}}'), 'the script typed');
      assert.equal(await code.locator('.orv-var').count(), 0, script + ' shows no variable marks');
    }
    assert.deepEqual(problems, []);
  });
});

test('the code editor marks references, shows their values, follows the theme and finds with its own panel', async () => {
  await withPage(async ({ root, bridge, page, problems, peer }) => {
    await newRequest(page);
    await page.getByRole('tab', { name: 'Body' }).click();
    await page.getByRole('radio', { name: 'Raw' }).check();
    await typeCode(page, '{"a": "{{workspaceDir}}", "b": "{{nope}}", "c": "{{ $guid }}"}');
    const content = page.locator('.section .cm-content');
    await until(async () => (await content.locator('.orv-var-known').count()) === 2, 'two known marks');
    assert.equal(await content.locator('.orv-var-unknown').count(), 1);

    await content.locator('.orv-var-unknown').hover();
    await page.locator('.orv-var-tip').getByText('not set', { exact: true }).waitFor();
    await content.locator('.orv-var-known').first().hover();
    await page.locator('.orv-var-tip').getByText(root, { exact: true }).waitFor();
    await content.locator('.orv-var-known').nth(1).hover();
    await page.locator('.orv-var-tip').getByText('random UUID — generated per request').waitFor();
    // Floating panels draw their shadow.
    const shadow = (locator) => locator.evaluate((e) => getComputedStyle(e).boxShadow);
    assert.match(await shadow(page.locator('.cm-tooltip-hover')), /rgba\(0, 0, 0, 0\.4\)/);
    await page.getByLabel('Address').fill('{{nope}}/x');
    const span = page.locator('.var-field .backdrop .unknown', { hasText: '{{nope}}' }).first();
    const box = await span.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const varTip = page.locator('.var-tip');
    await varTip.getByText('not set', { exact: true }).waitFor();
    assert.match(await shadow(varTip), /rgba\(0, 0, 0, 0\.4\)/);
    // The tooltip lies above the menus, below the start splash (1000).
    assert.equal(await varTip.evaluate((e) => Number(getComputedStyle(e).zIndex)), 200);
    await page.mouse.move(0, 0);

    // The theme attribute recolours the open editor at once, keeping its text.
    const background = () => page.locator('.section .cm-editor').evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.equal(await background(), 'rgb(40, 44, 52)');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await until(async () => (await background()) !== 'rgb(40, 44, 52)', 'the light look');
    assert.match(await content.innerText(), /\{\{nope\}\}/);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await until(async () => (await background()) === 'rgb(40, 44, 52)', 'the dark look again');

    // Find in an editable editor: replace row behind its toggle, counter, invalid expressions.
    await content.click();
    await page.keyboard.press('Control+f');
    const find = page.locator('.section .orv-find');
    await find.waitFor();
    assert.match(await shadow(find), /rgba\(0, 0, 0, 0\.4\)/);
    const field = find.getByRole('textbox', { name: 'Find' });
    await until(() => field.evaluate((e) => e === document.activeElement), 'the focus in the find field');
    await field.fill('{{');
    const counter = find.locator('.orv-find-count');
    await until(async () => (await counter.innerText()) === '3 found', 'three matches found');
    await field.press('Enter');
    await until(async () => (await counter.innerText()) === '1 of 3', 'the first match current');
    assert.equal(await find.getByRole('textbox', { name: 'Replace' }).isVisible(), false);
    await find.getByRole('button', { name: 'Toggle replace' }).click();
    assert.equal(await find.getByRole('button', { name: 'Toggle replace' }).getAttribute('aria-expanded'), 'true');
    await find.getByRole('textbox', { name: 'Replace' }).waitFor();
    await find.getByRole('button', { name: 'Regular expression' }).click();
    assert.equal(await find.getByRole('button', { name: 'Regular expression' }).getAttribute('aria-pressed'), 'true');
    await field.fill('(');
    await until(async () => !(await counter.isVisible()), 'no counter for an invalid expression');
    await field.fill('zzz');
    await until(async () => (await counter.innerText()) === 'No results', 'no results');
    await field.press('Escape');
    await find.waitFor({ state: 'detached' });

    // A read-only response view finds but offers no replace.
    await page.getByLabel('Address').fill(`${peer.base}/json`);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText('200 OK').waitFor();
    const body = pane(page).locator('.cm-content');
    await body.click();
    await page.keyboard.press('Control+f');
    const roFind = pane(page).locator('.orv-find');
    await roFind.waitFor();
    assert.equal(await roFind.getByRole('button', { name: 'Toggle replace' }).count(), 0);
    assert.equal(await roFind.getByRole('textbox', { name: 'Replace' }).count(), 0);
    await body.press('x');
    assert.match(await body.innerText(), /"hello": "world"/);
    assert.doesNotMatch(await body.innerText(), /x/);
    assert.deepEqual(problems, []);
  });
});

test('row tables keep a blank last row, filter, confirm removals, switch multipart kinds and share the key width', async () => {
  await withPage(async ({ bridge, page, problems }) => {
    await newRequest(page);
    await page.getByRole('tab', { name: 'Headers' }).click();
    for (let i = 0; i < 7; i++) {
      await cell(page, 'Header', i).fill(`h${i}`);
      await cell(page, 'value', i).fill(i === 3 ? 'needle' : `v${i}`);
    }
    const filter = page.getByPlaceholder('Filter rows');
    await filter.waitFor();
    await filter.fill('NEEDLE ');
    await until(async () => (await page.locator('.section tbody tr:not([hidden])').count()) === 1, 'one matching row');
    await filter.fill('zzz');
    await page.getByText('No rows match "zzz"').waitFor();
    await filter.press('Escape');
    assert.equal(await filter.inputValue(), '');

    // A filled row asks; a blank one goes at once.
    await page.locator('.section tbody tr').first().getByRole('button', { name: 'Remove row' }).click();
    const question = page.getByRole('dialog', { name: 'Remove row?' });
    await question.getByText('Are you sure you want to remove "h0"?').waitFor();
    await question.getByRole('button', { name: 'Remove' }).click();
    await until(async () => (await cell(page, 'Header', 0).inputValue()) === 'h1', 'h0 removed');
    await page.locator('.section tbody tr').last().getByRole('button', { name: 'Remove row' }).click();
    assert.equal(await page.getByRole('dialog').count(), 0);
    await until(async () => (await page.locator('.section tbody tr').count()) === 7, 'the blank row back');

    // Multipart: only a key fills the last row; kinds keep only the key; a picked file sets its type.
    await page.getByRole('tab', { name: 'Body' }).click();
    await page.getByRole('radio', { name: 'Multipart' }).check();
    const rows = page.locator('.section .mp tbody tr');
    await cell(page, 'value', 0).fill('only a value');
    assert.equal(await rows.count(), 1);
    await cell(page, 'key', 0).fill('doc');
    await until(async () => (await rows.count()) === 2, 'a second multipart row');
    await rows.first().getByLabel('field type').selectOption('file');
    assert.equal(await cell(page, 'key', 0).inputValue(), 'doc');
    await bridge.api('POST', '/test/dialogs', { answers: ['/tmp/photo.PNG'] });
    await rows.first().getByTitle('Choose file…').click();
    await until(async () => (await cell(page, 'Content-Type', 0).inputValue()) === 'image/png', 'the picked file type');
    assert.equal(await cell(page, '/path/to/file', 0).inputValue(), '/tmp/photo.PNG');
    const picker = (await bridge.log()).dialogs.at(-1);
    assert.equal(picker.kind, 'file');
    await rows.first().getByLabel('field type').selectOption('text');
    assert.equal(await cell(page, 'key', 0).inputValue(), 'doc');
    assert.equal(await cell(page, 'value', 0).inputValue(), '');

    // The key column: dragged far left stops at 60 and is stored for every table.
    const handle = page.locator('.section [role="separator"][aria-label="Resize key column"]');
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + 3, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(box.x - 600, box.y + 5, { steps: 4 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => localStorage.getItem('orvanel:kvKeyW')), '60');
    await page.getByRole('tab', { name: 'Headers' }).click();
    assert.equal(await page.locator('.section .kv col').nth(1).evaluate((c) => c.style.width), '60px');
    assert.deepEqual(problems, []);
  });
});

test('script changes land in the active environment, results follow their tab, and an exchange saves as an example', async () => {
  await withPage(async ({ root, bridge, page, problems, peer }) => {
    ok(await bridge.invoke('create_environment', { root, name: 'dev' }), 'create_environment');
    const path = ok(await bridge.invoke('create_request', { dir: root, name: 'Setter', protocol: 'http' }), 'create_request');
    const request = ok(await bridge.invoke('load_request', { path }), 'load_request');
    ok(
      await bridge.invoke('save_request', {
        path,
        request: {
          ...request,
          url: `${peer.base}/held`,
          postScript: "ov.environment.set('token', 't-1'); ov.environment.set('other', 'o');"
        }
      }),
      'save_request'
    );
    await page.reload();
    await page.locator('[data-env]').first().waitFor();
    const setActive = page.getByRole('button', { name: 'Set as active environment' });
    if ((await setActive.count()) > 0) await setActive.first().click();
    await page.getByLabel('Active environment', { exact: true }).waitFor();
    await page.locator(`[role="treeitem"][data-path="${path}"]`).click();
    await until(async () => (await page.getByLabel('Address').inputValue()) === `${peer.base}/held`, 'the request open');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByRole('dialog', { name: 'Enable this script?' }).getByRole('button', { name: 'Enable & run' }).click();
    await page.getByText('Sending…').waitFor();
    await until(() => peer.seen.some((s) => s.path === '/held'), 'the request at the peer');
    // Away to a new tab while the send is in flight; the answer goes to the first tab.
    await newRequest(page);
    await page.getByText('Send a request to see the response.').waitFor();
    peer.release();
    await until(async () => ok(await bridge.invoke('load_history', { workspaceRoot: root, limit: 10 }), 'history').length === 1, 'the entry');
    assert.equal(await page.getByText('200 OK').count(), 0);
    await page.getByRole('tab', { name: 'Setter' }).click();
    await page.getByText('200 OK').waitFor();
    const [entry] = ok(await bridge.invoke('load_history', { workspaceRoot: root, limit: 10 }), 'history');
    assert.equal(entry.name, 'Setter');
    assert.equal(entry.method, 'GET');

    const ws = ok(await bridge.invoke('open_workspace', { root }), 'open_workspace');
    const vars = ws.environments.find((e) => e.name === 'dev').variables;
    assert.deepEqual(
      vars.map((v) => [v.key, v.value, v.enabled, v.secret, v.script]).sort(),
      [
        ['other', 'o', true, false, false],
        ['token', 't-1', true, false, false]
      ]
    );

    // The exchange as an example.
    await pane(page).getByRole('button', { name: 'Example' }).click();
    const prompt = page.getByRole('dialog', { name: 'Save example' });
    assert.equal(await prompt.getByRole('textbox').inputValue(), '200 OK');
    await prompt.getByRole('textbox').fill('Happy path');
    await prompt.getByRole('button', { name: 'Save' }).click();
    await shownNotice(page, 'Example saved');
    const examples = ok(await bridge.invoke('load_examples', { path }), 'load_examples');
    const list = Array.isArray(examples) ? examples : examples.examples;
    assert.equal(list.length, 1);
    assert.equal(list[0].name, 'Happy path');
    assert.equal(list[0].status, 200);
    assert.equal(list[0].spec.url, `${peer.base}/held`);
    assert.deepEqual(problems, []);
  });
});
