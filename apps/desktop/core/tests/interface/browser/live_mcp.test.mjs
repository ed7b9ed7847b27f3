// The MCP panel in Chromium against the real bridge and the official MCP test
// server started over stdio: the command-trust question, the server's tools,
// a tool called with progress notifications, cancelling and disconnecting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './harness.mjs';
import { mcpEverything } from './live_peers.mjs';
import { workspaceWith, openRequest, logLines, editorText } from './live_workspace.mjs';

const logOf = (page) => logLines(page, 'Results log');

test('a stdio server is enabled once, lists its tools and runs a tool with progress', async () => {
  const mcp = { transport: 'stdio', command: process.execPath, args: [mcpEverything, 'stdio'], env: [], tool: 'echo', arguments: '' };
  const { bridge, page, problems } = await workspaceWith([['', 'everything', 'mcp', { mcp }]]);
  try {
    await openRequest(page, 'everything');
    const panel = page.getByRole('region', { name: 'MCP session' });
    await panel.getByText('Connect to spawn the MCP server and list its tools.').waitFor();

    // Declining the trust question starts nothing.
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    const ask = page.getByRole('dialog', { name: 'Run this MCP command?' });
    await ask.waitFor();
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await panel.getByText('MCP command not enabled').waitFor();

    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await ask.getByRole('button', { name: 'Enable & run' }).click();
    const tool = panel.getByRole('combobox', { name: 'Tool' });
    await tool.waitFor();
    const tools = await tool.locator('option').allTextContents();
    assert.ok(tools.includes('trigger-long-running-operation'), tools.join());
    assert.equal(await tool.inputValue(), 'echo');
    assert.match((await logOf(page))[0], /^• Connected to .+ — \d+ tools\.$/);

    await tool.selectOption('trigger-long-running-operation');
    const args = panel.getByRole('textbox', { name: 'Arguments' });
    assert.equal(await editorText(panel, 'Arguments'), '{\n  "duration": 10,\n  "steps": 5\n}');
    await args.fill('{"duration": 0.3, "steps": 3}');
    await panel.getByRole('button', { name: 'Call' }).click();
    await until(async () => (await logOf(page)).at(-1) === '• Completed', 'the call to complete');
    assert.deepEqual((await logOf(page)).slice(1), [
      '↑ trigger-long-running-operation {"duration": 0.3, "steps": 3}',
      '• progress 1/3',
      '• progress 2/3',
      '• progress 3/3',
      '↓ Long running operation completed. Duration: 0.3 seconds, Steps: 3.',
      '• Completed'
    ]);

    // Cancel a long call: the core ends it and the panel is connected again.
    await args.fill('{"duration": 30, "steps": 3}');
    const completed = async () => (await logOf(page)).filter((l) => l === '• Completed').length;
    const before = await completed();
    await panel.getByRole('button', { name: 'Call' }).click();
    await panel.getByRole('button', { name: 'Cancel' }).click();
    await until(async () => (await completed()) > before, 'the cancel');
    await panel.getByRole('button', { name: 'Call' }).waitFor();

    // Disconnect, then connect again without the question (the command is enabled).
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await panel.getByText('Connect to spawn the MCP server and list its tools.').waitFor();
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await tool.waitFor();
    assert.equal(await ask.count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
