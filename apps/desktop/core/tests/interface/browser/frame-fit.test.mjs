// The page at the default window size and at a small one, with the machine's
// fonts (only DejaVu on the test machines): the section strip fits or shows
// plainly that more is there, the response summary keeps to one line, and what
// the user sees holds no symbol that a font must supply (the icons draw them).
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir, acceptTerms } from './harness.mjs';

// What a machine with only the DejaVu fonts cannot draw: emoji and pictographs,
// the emoji form, full-width forms, enclosed letters and digits, the search sign
// and the supplemental arrows; and the bars that drew the dock switch.
const SYMBOL = /[\u{1F000}-\u{1FAFF}\u{FE0F}\u{FF00}-\u{FFEF}\u{2460}-\u{24FF}\u{25AD}-\u{25AF}\u{2315}\u{2900}-\u{297F}]/u;
const shown = (page) => page.evaluate(() => document.body.innerText);

async function noSymbols(page, where) {
  const text = await shown(page);
  const m = text.match(SYMBOL);
  assert.equal(m, null, `${where} shows ${m?.[0]} in ${JSON.stringify(text.slice(Math.max(0, m?.index - 40), m?.index + 40))}`);
}

const ok = (r) => {
  assert.ok('ok' in r, JSON.stringify(r));
  return r.ok;
};

test('sections, the response summary and symbols at 1280x800 and 900x700', async () => {
  // 402 and 418 for the runner's own tallies.
  const codes = { '/pay': 402, '/tea': 418 };
  const server = createServer((req, res) => {
    res.writeHead(codes[req.url] ?? 200, { 'Content-Type': 'application/json', 'Set-Cookie': 'visit=1; Path=/' });
    res.end('{"hello":"world"}');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const root = join(tempDir(), 'shop');
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    ok(await bridge.invoke('create_workspace', { root, name: 'Shop', seedSample: false }));
    for (const [name, at] of [['List pets', '/pets'], ['Pay', '/pay'], ['Tea', '/tea']]) {
      const path = ok(await bridge.invoke('create_request', { dir: root, name, protocol: 'http' }));
      const request = ok(await bridge.invoke('load_request', { path }));
      ok(await bridge.invoke('save_request', { path, request: { ...request, url: `http://127.0.0.1:${server.address().port}${at}` } }));
    }

    const { page, problems } = await openPage(bridge.url);
    await page.evaluate((r) => localStorage.setItem('orvanel:lastWorkspace', r), root);
    for (const [width, height] of [[1280, 800], [900, 700]]) {
      const size = `${width}x${height}`;
      await page.setViewportSize({ width, height });
      await page.evaluate((r) => localStorage.removeItem(`orvanel:openTabs:${r}`), root);
      await page.reload();
      const row = page.locator('[role=treeitem][title="List pets"]');
      await row.waitFor({ timeout: 15000 });
      await page.getByText('No request open').waitFor();
      await noSymbols(page, `the empty screen at ${size}`);
      assert.equal(await page.locator('.empty kbd svg').count(), 1, 'the key cap draws its icon');

      await row.click();
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      const response = page.getByRole('region', { name: 'Response' });
      await response.getByText('200 OK').waitFor();
      await noSymbols(page, `the request at ${size}`);

      // Every section fits, or the strip fades at its edge beside a scroll button.
      const strip = page.locator('.editor [role=tablist]');
      const right = page.locator('.editor').getByRole('button', { name: 'Scroll tabs right' });
      const fits = await strip.evaluate((e) => e.scrollWidth <= e.clientWidth + 1);
      if (width === 1280) assert.ok(fits, 'every section fits at the default size');
      if (fits) assert.equal(await right.count(), 0);
      else {
        const stripBox = await strip.boundingBox();
        const button = await right.boundingBox();
        assert.ok(button.width >= 20 && button.height >= stripBox.height - 1, `a full-height scroll button at ${size}`);
        assert.notEqual(await strip.evaluate((e) => getComputedStyle(e).maskImage), 'none', `the strip fades at ${size}`);
        await right.click();
        await until(() => strip.evaluate((e) => e.scrollLeft > 0), 'the strip scrolled');
      }
      assert.equal(await page.getByRole('button', { name: 'Manage cookies' }).locator('svg').count(), 1);

      // The summary keeps to one line, inside the pane.
      // The dock switch moves the pane and back.
      for (const [to, back] of [['Dock bottom', 'Dock right'], ['Dock right', 'Dock bottom']]) {
        await response.getByRole('button', { name: to }).click();
        assert.equal(await response.getByRole('button', { name: to }).getAttribute('aria-pressed'), 'true');
        assert.equal(await response.getByRole('button', { name: back }).getAttribute('aria-pressed'), 'false');
      }

      // One line: every part of it crosses the same horizontal band.
      const spans = await response
        .locator('.summary > *')
        .evaluateAll((els) => els.map((e) => [Math.round(e.getBoundingClientRect().top), Math.round(e.getBoundingClientRect().bottom)]));
      const band = [Math.max(...spans.map(([t]) => t)), Math.min(...spans.map(([, b]) => b))];
      assert.ok(spans.length >= 5 && band[0] < band[1], `one line at ${size}: ${JSON.stringify(spans)}`);
      const paneBox = await response.boundingBox();
      for (const name of ['Example', 'Download']) {
        const b = await response.getByRole('button', { name, exact: true }).boundingBox();
        assert.ok(b.x + b.width <= paneBox.x + paneBox.width, `${name} inside the pane at ${size}`);
      }

      // The cookies dialog opened from the editor, and the answer's cookie deleted there.
      await page.getByRole('button', { name: 'Manage cookies' }).click();
      const cookies = page.getByRole('dialog', { name: 'Cookies' });
      const cookie = cookies.getByRole('cell', { name: 'visit', exact: true });
      await cookie.waitFor();
      await noSymbols(page, `the cookies dialog at ${size}`);
      assert.equal(await cookies.getByRole('button', { name: 'Delete', exact: true }).locator('svg').count(), 1);
      await cookies.getByRole('button', { name: 'Delete', exact: true }).click();
      await page.getByRole('dialog', { name: 'Delete cookie?' }).getByRole('button', { name: 'Delete', exact: true }).click();
      await cookie.waitFor({ state: 'detached' });
      await page.keyboard.press('Escape');
      await cookies.waitFor({ state: 'detached' });

      // The runner, before and after a run.
      await page.getByRole('button', { name: 'Workspace menu' }).click();
      await page.getByRole('menuitem', { name: 'Run all requests' }).click();
      const runner = page.getByRole('dialog', { name: /Run/ });
      await runner.getByRole('button', { name: 'Run', exact: true }).waitFor();
      await noSymbols(page, `the runner at ${size}`);
      await runner.getByRole('button', { name: 'Run', exact: true }).click();
      await runner.getByRole('button', { name: 'Re-run' }).waitFor({ timeout: 20000 });
      await noSymbols(page, `the finished run at ${size}`);
      for (const title of ['402 Payment Required', '418 I’m a teapot']) assert.equal(await runner.locator(`.tally [title="${title}"] svg`).count(), 1, title);
      await runner.getByRole('button', { name: 'View report' }).click();
      await runner.getByRole('button', { name: 'Back' }).waitFor();
      await noSymbols(page, `the run report at ${size}`);
      await page.keyboard.press('Escape');
      await runner.waitFor({ state: 'detached' });

      // The certificates dialog with one entry.
      await page.getByRole('button', { name: 'App menu' }).click();
      await page.getByRole('menuitem', { name: 'Certificates…' }).click();
      const certs = page.getByRole('dialog', { name: /Certificates/ });
      await certs.getByRole('button', { name: 'Add certificate' }).click();
      await noSymbols(page, `the certificates dialog at ${size}`);
      await certs.getByRole('button', { name: 'Remove', exact: true }).click();
      await certs.getByRole('button', { name: 'Done', exact: true }).click();
      await certs.waitFor({ state: 'detached' });
    }
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
    server.close();
  }
});
