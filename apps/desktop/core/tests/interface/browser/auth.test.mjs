// The auth editor in the request editor: every kind with a secret field saved
// through the core, the secret in the vault (read back with get_secret) and
// never in the YAML; a stored secret revealed and switched back to plain; an
// OAuth2 token fetched from oauth2-mock-server on 127.0.0.1.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, openPage, until, tempDir, acceptTerms, WAIT_MS } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));

async function startOAuthServer() {
  const child = spawn(process.execPath, [join(here, '../../oauth/peer/server.mjs')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the OAuth2 server did not start')), WAIT_MS);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(Number(line.split(' ')[1]));
    });
  });
  after(() => child.stdin.end());
  return `http://127.0.0.1:${port}`;
}

async function openRequest(bridge, root, name) {
  const path = (await bridge.invoke('create_request', { dir: root, name, protocol: 'http' })).ok;
  const { page, problems } = await openPage(bridge.url);
  await bridge.api('POST', '/test/dialogs', { answers: [root] });
  await page.getByRole('button', { name: 'Open workspace' }).click();
  await page.getByText(name, { exact: true }).first().click();
  await page.getByRole('tab', { name: 'Auth' }).click();
  return { page, problems, path };
}

const yaml = (path) => readFileSync(path, 'utf8');
const refIn = (text, field) => text.match(new RegExp(`${field}:\\s*["']?([0-9a-f-]{8,})`))?.[1];

// Each kind: its plain fields, the label of its secret field and the names of
// the value and reference keys in the file.
const KINDS = [
  { type: 'bearer', plain: {}, secret: 'Token', ref: 'tokenRef' },
  { type: 'basic', plain: { Username: 'ann' }, secret: 'Password', ref: 'passwordRef' },
  { type: 'digest', plain: { Username: 'bob' }, secret: 'Password', ref: 'passwordRef' },
  { type: 'sigv4', plain: { 'Access key': 'AKIAEXAMPLE', Service: 's3' }, secret: 'Secret key', ref: 'secretKeyRef' },
  { type: 'apiKey', plain: { Key: 'X-Api-Key' }, secret: 'Value', ref: 'valueRef' },
  { type: 'oauth2', plain: { 'Client ID': 'client-1' }, secret: 'Client Secret', ref: 'clientSecretRef' }
];

test('every secret field of every auth kind lands in the vault, not in the file', async () => {
  const root = tempDir();
  const bridge = await startBridge();
  await acceptTerms(bridge);
  try {
    await bridge.invoke('create_workspace', { root, name: 'Vault', seedSample: false });
    const { page, problems, path } = await openRequest(bridge, root, 'Guarded');
    const save = page.getByRole('button', { name: 'Save request' });
    for (const [i, kind] of KINDS.entries()) {
      const secret = `s3cr3t-${kind.type}-${i}`;
      await page.getByLabel('Type', { exact: true }).selectOption(kind.type);
      for (const [label, value] of Object.entries(kind.plain)) await page.getByLabel(label, { exact: true }).fill(value);
      const field = page.getByLabel(kind.secret, { exact: true });
      await field.fill(secret);
      // A literal in a plain field warns that it goes into the file as typed.
      assert.equal(await page.locator('[title^="Saved as cleartext"]').count(), 1, kind.type);
      await page.getByRole('button', { name: 'Treat as secret' }).click();
      assert.equal(await page.locator('[title^="Saved as cleartext"]').count(), 0, kind.type);
      assert.equal(await field.getAttribute('type'), 'password');
      await save.click();
      let text = '';
      await until(() => (text = yaml(path)).includes(`type: ${kind.type}`) && !!refIn(text, kind.ref), `${kind.type} saved`);
      assert.ok(!text.includes(secret), `${kind.type}: the secret is in the file:\n${text}`);
      const ref = refIn(text, kind.ref);
      assert.deepEqual(await bridge.invoke('get_secret', { reference: ref }), { ok: secret });
      // The saved record comes back with the reference: a stored secret.
      await until(async () => (await field.inputValue()) === '' && (await field.getAttribute('placeholder')) === '•••••• (stored encrypted)', `${kind.type} stored`);
      await page.getByRole('button', { name: 'Reveal secret' }).click();
      await until(async () => (await page.getByLabel(kind.secret, { exact: true }).inputValue()) === secret, `${kind.type} revealed`);
      await page.getByRole('button', { name: 'Hide secret' }).click();
    }
    // Back to plain: the stored text comes back into the field and is saved as typed.
    await page.getByRole('button', { name: 'Stop treating as secret' }).click();
    const last = `s3cr3t-oauth2-${KINDS.length - 1}`;
    await until(async () => (await page.getByLabel('Client Secret', { exact: true }).inputValue()) === last, 'the secret fetched back');
    assert.equal(await page.locator('[title^="Saved as cleartext"]').count(), 1);
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('OAuth 2.0: a token from the authorization server, kept by reference only', async () => {
  const issuer = await startOAuthServer();
  const root = tempDir();
  const bridge = await startBridge();
  await acceptTerms(bridge);
  try {
    await bridge.invoke('create_workspace', { root, name: 'Tokens', seedSample: false });
    const { page, problems, path } = await openRequest(bridge, root, 'Orders');
    await page.getByLabel('Type', { exact: true }).selectOption('oauth2');
    const get = page.getByRole('button', { name: 'Get New Token' });
    await page.getByLabel('Token URL', { exact: true }).fill('   ');
    assert.equal(await get.isDisabled(), true);
    await page.getByLabel('Token URL', { exact: true }).fill(`${issuer}/token`);
    await page.getByLabel('Client ID', { exact: true }).fill('client-1');
    await page.getByLabel('Client Secret', { exact: true }).fill('cs-1');
    await page.getByLabel('Scope', { exact: true }).fill('read');
    await get.click();
    const acquired = page.getByText(/Token acquired \(expires in \d+s\)/);
    await acquired.waitFor();
    // The suffix counts down while shown, and turns to expired once the time has come.
    const left = Number((await acquired.innerText()).match(/expires in (\d+)s/)[1]);
    await page.clock.setFixedTime(Date.now() + (left + 2) * 1000);
    await page.getByText('Token acquired (expired)').waitFor();
    await page.clock.setFixedTime(Date.now());
    await acquired.waitFor();
    await page.getByRole('button', { name: 'Save request' }).click();
    let text = '';
    await until(() => !!refIn((text = yaml(path)), 'tokenRef'), 'the token reference saved');
    const tokenRef = refIn(text, 'tokenRef');
    const state = await bridge.invoke('oauth_token_state', { tokenRef });
    assert.equal(state.ok.hasAccessToken, true);
    assert.match(text, /accessToken: ["']{2}|accessToken: *\n|accessToken: ""/);

    // A token endpoint that refuses shows its text; Clear forgets the token.
    await page.getByRole('button', { name: 'Clear' }).click();
    await page.getByText('No token yet.').waitFor();
    assert.equal((await bridge.invoke('oauth_token_state', { tokenRef })).ok, null);
    await page.getByLabel('Token URL', { exact: true }).fill(`${issuer}/nowhere`);
    await get.click();
    await page.getByRole('alert').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
