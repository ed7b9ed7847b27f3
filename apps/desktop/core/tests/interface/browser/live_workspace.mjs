// Shared steps of the live and runner suites: a workspace made through the
// core, the page opened on it past the terms gate, and requests opened from
// the sidebar's tree.
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { startBridge, openPage, tempDir, acceptTerms, pastGate } from './harness.mjs';

const ok = (r, what) => {
  assert.ok(r && !('err' in r), `${what}: ${JSON.stringify(r)}`);
  return r.ok;
};

// A bridge with a fresh workspace; `requests` are [dir-relative folder or '',
// name, protocol, fields to merge into the stored request].
export async function workspaceWith(requests) {
  const root = join(tempDir(), 'ws');
  const setup = await startBridge();
  await acceptTerms(setup);
  ok(await setup.invoke('create_workspace', { root, name: 'Live', seedSample: false }), 'create_workspace');
  const paths = {};
  const folders = { '': root };
  for (const [folder, name, protocol, fields] of requests) {
    if (!(folder in folders)) folders[folder] = ok(await setup.invoke('create_folder', { parent: root, name: folder }), 'create_folder');
    const path = ok(await setup.invoke('create_request', { dir: folders[folder], name, protocol }), 'create_request');
    const stored = ok(await setup.invoke('load_request', { path }), 'load_request');
    paths[name] = ok(await setup.invoke('save_request', { path, request: { ...stored, ...fields } }), 'save_request');
  }
  await setup.stop();
  // The same per-user folders, so the page opens past the terms gate on the workspace.
  const bridge = await startBridge([root], { home: setup.home });
  const { page, problems } = await openPage(bridge.url);
  await page.getByRole('tree', { name: 'Requests' }).waitFor();
  await pastGate(page);
  return { bridge, page, problems, root, paths, folders };
}

// Opens a request and waits until its tab is the selected one: until then the
// editor may still show the request opened before it.
export async function openRequest(page, name) {
  await page.getByRole('treeitem', { name }).first().click();
  await page.getByRole('tab', { name, selected: true }).waitFor();
}

// The lines of a live log, each as its arrow and text joined by one blank.
export const logLines = (page, name) =>
  page
    .getByRole('log', { name })
    .locator('.line')
    .evaluateAll((rows) => rows.map((r) => [...r.children].map((c) => c.textContent.replace(/\s+/g, ' ').trim()).join(' ')));

// The text of a code editor (its content element carries the label).
export const editorText = (page, name) => page.getByRole('textbox', { name }).evaluate((e) => e.innerText.replace(/\u00a0/g, ' ').trimEnd());
