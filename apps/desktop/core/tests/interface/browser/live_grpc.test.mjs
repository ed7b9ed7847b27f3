// The gRPC panel in Chromium against the real bridge and the repository's
// gRPC peer on 127.0.0.1: a schema from reflection and from .proto files, and
// every call kind (unary, server stream, client stream, bidirectional) with
// its log and end status.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { until } from './harness.mjs';
import { startGrpcPeer, protoDir } from './live_peers.mjs';
import { workspaceWith, openRequest, logLines, editorText } from './live_workspace.mjs';

const peer = await startGrpcPeer();
after(() => peer.stop());

const blankTls = { caCertPath: '', clientCertPath: '', clientKeyPath: '', clientCertPassword: '', insecureSkipVerify: false };
const grpc = (over) => ({
  target: `127.0.0.1:${peer.port}`,
  source: 'reflection',
  protoFiles: [],
  service: '',
  method: '',
  message: '',
  metadata: [],
  tls: blankTls,
  ...over
});

const logOf = (page) => logLines(page, 'Response log');

async function lastLine(page, text) {
  await until(async () => (await logOf(page)).at(-1)?.startsWith(text), `the line ${text}`);
}

async function message(page, text) {
  await page.getByRole('textbox', { name: 'Message' }).fill(text);
}

test('reflection lists the services and runs every call kind', async () => {
  const { bridge, page, problems } = await workspaceWith([['', 'echo', 'grpc', { grpc: grpc({}) }]]);
  try {
    await openRequest(page, 'echo');
    const panel = page.getByRole('region', { name: 'gRPC' });
    await panel.getByText('Reflect the server to list services.').waitFor();
    await page.getByRole('button', { name: 'Reflect' }).click();
    const service = panel.getByRole('combobox', { name: 'Service' });
    await service.waitFor();
    assert.deepEqual(await service.locator('option').allTextContents(), ['demo.Echo', 'demo.Extra']);
    await panel.getByText('unary → unary').waitFor();
    assert.match(await editorText(panel, 'Message'), /"text"/);

    // unary
    await message(page, '{"text":"hi"}');
    await panel.getByRole('button', { name: 'Invoke' }).click();
    await lastLine(page, '• Completed (status 0)');
    let log = await logOf(page);
    assert.equal(log.length, 2);
    assert.match(log[0], /^↓ \{ "text": "hi",/);

    // server stream
    await panel.getByRole('combobox', { name: 'Method' }).selectOption('Count');
    await panel.getByText('unary → stream').waitFor();
    await message(page, '{"text":"n","count":3}');
    await panel.getByRole('button', { name: 'Invoke' }).click();
    await lastLine(page, '• Completed (status 0)');
    log = await logOf(page);
    assert.deepEqual(log.map((l) => /"text": "([^"]*)"/.exec(l)?.[1] ?? l), ['n 1', 'n 2', 'n 3', '• Completed (status 0)']);

    // client stream: Send, Send, End
    await panel.getByRole('combobox', { name: 'Method' }).selectOption('Collect');
    await panel.getByText('stream → unary').waitFor();
    await panel.getByRole('button', { name: 'Invoke' }).click();
    await lastLine(page, '• Stream open — Send messages, then End.');
    for (const t of ['a', 'b']) {
      await message(page, `{"text":"${t}"}`);
      await panel.getByRole('button', { name: 'Send', exact: true }).click();
      await lastLine(page, `↑ {"text":"${t}"}`);
    }
    await panel.getByRole('button', { name: 'End', exact: true }).click();
    await lastLine(page, '• Completed (status 0)');
    log = await logOf(page);
    assert.equal(log[3], '• Half-closed request stream.');
    assert.match(log[4], /"text": "a\+b"/);

    // bidirectional: each message answered as it goes
    await panel.getByRole('combobox', { name: 'Method' }).selectOption('Chat');
    await panel.getByRole('button', { name: 'Invoke' }).click();
    await lastLine(page, '• Stream open');
    await message(page, '{"text":"ping"}');
    await panel.getByRole('button', { name: 'Send', exact: true }).click();
    await until(async () => (await logOf(page)).some((l) => l.startsWith('↓') && l.includes('"ping"')), 'the chat answer');
    await panel.getByRole('button', { name: 'End', exact: true }).click();
    await lastLine(page, '• Completed (status 0)');

    // a server error with its status code
    await panel.getByRole('combobox', { name: 'Method' }).selectOption('Say');
    await message(page, '{"text":"x","failCode":5,"failMessage":"no such thing"}');
    await panel.getByRole('button', { name: 'Invoke' }).click();
    await lastLine(page, '• Error [5]: ');
    assert.match((await logOf(page)).at(-1), /no such thing/);
    assert.equal(await page.getByText('error', { exact: true }).count() > 0, true);

    // Cancel during a held stream ends the call as status 0.
    await panel.getByRole('combobox', { name: 'Method' }).selectOption('Count');
    await message(page, '{"text":"h","count":1,"hold":true}');
    await panel.getByRole('button', { name: 'Invoke' }).click();
    await until(async () => (await logOf(page)).length >= 1, 'the held reply');
    await panel.getByRole('button', { name: 'Cancel' }).click();
    await lastLine(page, '• Completed (status 0)');

    // Disconnect drops the schema; the chosen method was saved with the request's settings in the editor.
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await panel.getByText('Reflect the server to list services.').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('a schema from local .proto files, added through the file dialog', async () => {
  const { bridge, page, problems } = await workspaceWith([
    ['', 'local', 'grpc', { grpc: grpc({ source: 'proto', service: 'demo.Echo', method: 'Say', message: '{"text":"kept"}' }) }]
  ]);
  try {
    await openRequest(page, 'local');
    const panel = page.getByRole('region', { name: 'gRPC' });
    await panel.getByText('Load a .proto to list services.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Load' }).isDisabled(), true);
    const file = join(protoDir, 'echo.proto');
    await bridge.api('POST', '/test/dialogs', { answers: [file] });
    await panel.getByRole('button', { name: 'Add .proto…' }).click();
    await panel.getByText(file).waitFor();
    const dialog = (await bridge.log()).dialogs.at(-1);
    assert.deepEqual(dialog.filters, [{ name: 'Proto files', extensions: ['proto'] }]);
    await page.getByRole('button', { name: 'Load' }).click();
    // The saved service, method and message stay as they were.
    await panel.getByRole('combobox', { name: 'Service' }).waitFor();
    assert.equal(await panel.getByRole('combobox', { name: 'Service' }).inputValue(), 'demo.Echo');
    assert.equal(await editorText(panel, 'Message'), '{"text":"kept"}');
    await panel.getByRole('button', { name: 'Invoke' }).click();
    await lastLine(page, '• Completed (status 0)');
    assert.match((await logOf(page))[0], /"text":/);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
