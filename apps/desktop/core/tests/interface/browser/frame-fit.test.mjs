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
  // 402 and 418 for the runner's own tallies. The pets come slowly and many, so
  // that the summary's time and size take four digits each.
  const codes = { '/pay': 402, '/tea': 418 };
  const pets = JSON.stringify({ pets: Array.from({ length: 400 }, (_, i) => ({ id: i, name: `pet ${i}` })) });
  const server = createServer((req, res) => {
    res.writeHead(codes[req.url] ?? 200, { 'Content-Type': 'application/json', 'Set-Cookie': 'visit=1; Path=/' });
    if (req.url === '/pets') setTimeout(() => res.end(pets), 1100);
    else res.end('{"hello":"world"}');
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
      await row.waitFor();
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
      // The status, time and size are never cut.
      const cut = await response
        .locator('.summary > .status, .summary > .meta:not(.version)')
        .evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));
      assert.deepEqual(cut, [], `whole at ${size}`);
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
      await runner.getByRole('button', { name: 'Re-run' }).waitFor();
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

// Where the request's section strip stands: its box, scroll, fade, scroll buttons
// and each section's box.
function stripState(page) {
  return page.locator('.editor').evaluate((editor) => {
    const strip = editor.querySelector('[role=tablist]');
    const box = strip.getBoundingClientRect();
    const buttons = (name) => editor.querySelectorAll(`button[aria-label="${name}"]`).length;
    return {
      overflows: strip.scrollWidth > strip.clientWidth + 1,
      mask: getComputedStyle(strip).maskImage,
      left: buttons('Scroll tabs left'),
      right: buttons('Scroll tabs right'),
      atStart: strip.scrollLeft <= 1,
      atEnd: strip.scrollWidth - strip.clientWidth - strip.scrollLeft <= 1,
      scrollLeft: strip.scrollLeft,
      tabs: [...strip.querySelectorAll('[role=tab]')].map((t) => {
        const r = t.getBoundingClientRect();
        return { label: t.textContent.trim(), whole: r.left >= box.left - 1 && r.right <= box.right + 1, cutRight: r.left < box.right && r.right > box.right + 1, cutLeft: r.right > box.left && r.left < box.left - 1 };
      })
    };
  });
}

// The strip's state once it is at rest: two reads in a row agree (a smooth
// scroll has ended) and the scroll buttons stand where the scroll says they
// should (the strip has measured itself since).
async function stripAtRest(page, what) {
  let s = await stripState(page);
  await until(async () => {
    const now = await stripState(page);
    const same = JSON.stringify(now) === JSON.stringify(s);
    s = now;
    return same && now.right === (now.atEnd ? 0 : 1) && now.left === (now.atStart ? 0 : 1);
  }, what);
  return s;
}

test('the section strip: every label whole at 1280 px, and a cut one behind the fade and reached by the scroll button at 1100 and 900 px', async () => {
  const root = join(tempDir(), 'sections');
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    ok(await bridge.invoke('create_workspace', { root, name: 'Sections', seedSample: false }));
    // One request with nothing set, one whose every section carries its marker.
    ok(await bridge.invoke('create_request', { dir: root, name: 'Plain', protocol: 'http' }));
    const marked = ok(await bridge.invoke('create_request', { dir: root, name: 'Marked', protocol: 'http' }));
    const stored = ok(await bridge.invoke('load_request', { path: marked }));
    const row = (key, value) => ({ key, value, enabled: true });
    ok(
      await bridge.invoke('save_request', {
        path: marked,
        request: {
          ...stored,
          url: 'http://127.0.0.1:9/items?page=1',
          query: [row('page', '1')],
          headers: [row('X-Trace', '1')],
          body: { kind: 'raw', content: '{}' },
          auth: { type: 'bearer', token: 't' },
          tls: { ...stored.tls, caCertPath: '/tmp/ca.pem' },
          preScript: '// before',
          postScript: '// after',
          timeoutMs: 1000
        }
      })
    );

    const { page, problems } = await openPage(bridge.url);
    await page.evaluate((r) => localStorage.setItem('orvanel:lastWorkspace', r), root);
    const editor = page.locator('.editor');
    for (const [width, height] of [[1280, 800], [1100, 700], [900, 700]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate((r) => localStorage.removeItem(`orvanel:openTabs:${r}`), root);
      await page.reload();
      // The plain request first, then the marked one in the same editor: its markers widen the strip.
      for (const name of ['Plain', 'Marked']) {
        await page.locator(`[role=treeitem][title="${name}"]`).click();
        await until(async () => (await page.getByRole('tab', { name, selected: true }).count()) === 1, `${name} open`);
      }
      const markers = await editor.locator('[role=tablist] .marker').count();
      assert.equal(markers, 8, `every section of Marked carries its marker at ${width}`);
      for (const request of ['Marked', 'Plain']) {
        await page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab', { name: request }).click();
        const labels = (await stripState(page)).tabs.map((t) => t.label);
        for (const label of labels) {
          const where = `${request}, ${label} selected, at ${width}x${height}`;
          await editor.getByRole('tab', { name: label, exact: true }).click();
          await editor.getByRole('tab', { name: label, exact: true, selected: true }).waitFor();
          // The state settles once the click's scroll has ended.
          const s = await stripAtRest(page, `the strip at rest (${where})`);
          if (width === 1280) {
            assert.equal(s.overflows, false, `every section fits (${where})`);
            assert.deepEqual(s.tabs.filter((t) => !t.whole).map((t) => t.label), [], `every label whole (${where})`);
            assert.equal(s.left + s.right, 0, `no scroll button (${where})`);
            continue;
          }
          assert.equal(s.overflows, true, `the strip overflows (${where})`);
          // A label cut at an edge lies behind that edge's fade, beside its scroll button.
          if (s.tabs.some((t) => t.cutRight)) {
            assert.equal(s.right, 1, `the right scroll button (${where})`);
            assert.match(s.mask, /to left|calc\(/, `the right edge fades (${where})`);
          }
          if (s.tabs.some((t) => t.cutLeft)) {
            assert.equal(s.left, 1, `the left scroll button (${where})`);
            assert.match(s.mask, /to right/, `the left edge fades (${where})`);
          }
        }
        // From the start, the scroll button reaches the last label, whole. The
        // button is pressed only while the strip is at rest short of its end:
        // then it is there and stays until the scroll it starts.
        await editor.getByRole('tab', { name: labels[0], exact: true }).click();
        await until(async () => (await stripState(page)).atStart, `the strip back at its start (${request} at ${width})`);
        for (let i = 0; i < 10; i++) {
          const before = await stripAtRest(page, `the strip at rest (${request} at ${width})`);
          if (before.atEnd) break;
          await editor.getByRole('button', { name: 'Scroll tabs right' }).click();
          // Further on, or at the end (where the button goes, the strip widens and may give back a little).
          await until(async () => {
            const now = await stripAtRest(page, `the strip at rest (${request} at ${width})`);
            return now.scrollLeft > before.scrollLeft || now.atEnd;
          }, `the strip scrolled (${request} at ${width})`);
        }
        const end = await stripAtRest(page, `the strip at rest (${request} at ${width})`);
        assert.equal(end.atEnd, true, `the scroll button reaches the end (${request} at ${width})`);
        assert.equal(end.tabs.at(-1).whole, true, `the last label whole at the end (${request} at ${width})`);
      }
    }
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
