// The AI-host dialog in Chromium against the real bridge: the texts of both
// variants, write access, one-click installation writing real configuration
// files into the temporary home, and the clear-on-exit flag.
import { readFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until, tempDir } from './harness.mjs';
import { ready, openWorkspaceFolder } from './dialogs-support.mjs';

const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));

test('Connect MCP installs into the detected hosts of the temporary home', async () => {
  const home = tempDir();
  // A Claude Desktop configuration with a server of its own, and a Cursor folder.
  const claudeDir = join(home, 'config', 'Claude');
  mkdirSync(claudeDir, { recursive: true });
  const claudeFile = join(claudeDir, 'claude_desktop_config.json');
  writeFileSync(claudeFile, JSON.stringify({ mcpServers: { other: { command: 'other-server' } } }));
  mkdirSync(join(home, '.cursor'), { recursive: true });
  const ws = join(tempDir(), 'shop');
  const bridge = await startBridge([], { home });
  try {
    const { page: p, problems } = await ready(bridge);
    // Open a workspace so that the status bar offers the dialog.
    assert.ok('ok' in (await bridge.invoke('create_workspace', { root: ws, name: 'Shop', seedSample: false })));
    await openWorkspaceFolder(bridge, p, ws);
    await p.getByRole('button', { name: 'Connect MCP' }).click();
    const d = p.getByRole('dialog', { name: 'Connect MCP' });
    await d.getByText('Detected on this machine: Claude Desktop, Cursor').waitFor();
    assert.equal(await d.getByRole('button', { name: 'Add to Claude Code' }).count(), 0);

    // Following variant has no --workspace; pinned has the root.
    const config = d.locator('pre').first();
    assert.doesNotMatch(await config.innerText(), /--workspace/);
    await d.getByLabel(/Pin this workspace/).check();
    await d.getByText('fixed target (--workspace)').waitFor();
    assert.match(await config.innerText(), /--workspace/);

    await d.getByLabel(/Let the AI edit the workspace/).check();
    await until(async () => /--allow-write/.test(await config.innerText()), 'the write permission in the texts');

    await d.getByRole('button', { name: 'Add to Claude Desktop' }).click();
    // The write happens in the core after the click: wait for the file to change.
    await until(() => !!readJson(claudeFile).mcpServers?.orvanel, 'the Claude Desktop configuration');
    const claude = readJson(claudeFile);
    assert.deepEqual(claude.mcpServers.other, { command: 'other-server' });
    assert.ok(claude.mcpServers.orvanel, JSON.stringify(claude));
    const args = claude.mcpServers.orvanel.args;
    assert.ok(args.includes('--allow-write') && args.includes('--workspace') && args.includes(ws), JSON.stringify(args));

    await d.getByRole('button', { name: 'Add to Cursor' }).click();
    await until(() => existsSync(join(home, '.cursor', 'mcp.json')), 'the Cursor configuration');
    assert.ok(readJson(join(home, '.cursor', 'mcp.json')).mcpServers.orvanel);

    // Copy takes the shown variant.
    await d.getByRole('button', { name: 'Copy' }).first().click();
    await until(async () => (await bridge.log()).clipboard.length === 1, 'the clipboard');
    assert.equal((await bridge.log()).clipboard[0], await config.innerText());

    // The clear-on-exit flag is stored and shown so at the next opening.
    const clear = d.getByLabel(/Only while Orvanel is open/);
    assert.equal(await clear.isChecked(), true);
    await clear.uncheck();
    await until(async () => (await bridge.invoke('mcp_connect_info', { root: null, allowWrite: false })).ok?.clearOnExit === false, 'the flag stored');
    await p.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    await p.getByRole('button', { name: 'Connect MCP' }).click();
    // Read again from the core: the flag shows once the dialog has its answer.
    await d.getByText('Detected on this machine: Claude Desktop, Cursor').waitFor();
    assert.equal(await d.getByLabel(/Only while Orvanel is open/).isChecked(), false);
    assert.equal(await d.getByLabel(/Pin this workspace/).isChecked(), false);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
