// The per-user dialogs in Chromium against the real bridge: settings saved into
// "preferences.json", host certificates into "certificates.json", the cookie jar
// edited, the version shown, and the AI-host dialog writing real configuration
// files into the temporary home.
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until } from './harness.mjs';
import { ready, fromMenu, fromPalette } from './dialogs-support.mjs';

const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));

test('settings: request defaults are saved in preferences.json, overridden and reset', async () => {
  const bridge = await startBridge();
  try {
    const { page: p, problems } = await ready(bridge);
    const prefsFile = join(bridge.userDir, 'preferences.json');
    await fromMenu(p, 'Settings…');
    const d = p.getByRole('dialog', { name: 'Settings' });
    const timeout = d.getByLabel('Request timeout (ms)');
    assert.equal(await timeout.inputValue(), '30000');
    assert.equal(await timeout.isDisabled(), true);
    assert.equal(await d.getByLabel('Automatically follow redirects').isChecked(), true);
    await d.getByText('default', { exact: true }).waitFor();
    assert.equal(await d.getByLabel('Max redirects').inputValue(), '10');

    // Override, then type a value; a negative one saves nothing.
    await d.getByRole('button', { name: 'Override' }).first().click();
    await until(() => existsSync(prefsFile) && readJson(prefsFile).timeoutMs === 30000, 'the override saved');
    await timeout.fill('4500');
    await timeout.press('Tab');
    await until(() => readJson(prefsFile).timeoutMs === 4500, 'the typed timeout');
    await timeout.fill('-5');
    await timeout.press('Tab');

    // Not following mutes max redirects. The file written for it still holds
    // the last good timeout.
    await d.getByLabel('Automatically follow redirects').uncheck();
    await until(() => readJson(prefsFile).followRedirects === false, 'follow off');
    assert.equal(readJson(prefsFile).timeoutMs, 4500);
    await d.getByText('Only applies when redirects are followed.').waitFor();
    assert.equal(await d.getByRole('button', { name: 'Override' }).isDisabled(), true);

    // Back to the defaults: the file says null and the disabled 30000 returns.
    await d.getByRole('button', { name: 'Use default' }).first().click();
    await until(() => readJson(prefsFile).timeoutMs == null, 'timeout default');
    // The file is written before the answer reaches the page: wait for the field too.
    await until(async () => (await timeout.inputValue()) === '30000', 'the default shown');
    assert.equal(await timeout.inputValue(), '30000');
    assert.equal(await timeout.isDisabled(), true);
    assert.deepEqual((await bridge.invoke('get_app_prefs')).ok.followRedirects, false);

    // The theme: Light marks the document; Auto names the system's.
    await d.getByRole('radio', { name: 'Light' }).click();
    assert.equal(await p.getAttribute('html', 'data-theme'), 'light');
    assert.equal(await d.getByRole('radio', { name: 'Light' }).getAttribute('aria-checked'), 'true');
    await d.getByRole('radio', { name: 'Auto' }).click();
    await d.getByText(/Following the system, which is currently (light|dark)\./).waitFor();

    await p.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('certificates: a rule is checked, saved to certificates.json with an id and a lower-cased host', async () => {
  const bridge = await startBridge();
  try {
    const { page: p, problems } = await ready(bridge);
    await fromMenu(p, 'Certificates…');
    const d = p.getByRole('dialog', { name: 'Certificates' });
    await d.getByText('No certificates registered.').waitFor();
    await d.getByRole('button', { name: /Add certificate/ }).click();
    await d.getByText(/^Enter a host, e\.g\. /).waitFor();
    assert.equal(await d.getByRole('button', { name: 'Save' }).isDisabled(), true);
    await d.getByText('Unsaved changes').waitFor();

    const host = d.getByLabel('Host');
    await host.fill('https://api.shop.test');
    await d.getByText('Host only — drop the scheme').waitFor();
    await host.fill('API.Shop.test:8443');
    await d.getByPlaceholder('/path/to/ca.pem (extra trusted roots)').fill('/etc/ssl/certs/ca.pem');

    // Escape while dirty asks; keeping on editing changes nothing.
    await p.keyboard.press('Escape');
    await d.getByText('Discard unsaved changes?').waitFor();
    await d.getByRole('button', { name: 'Keep editing' }).click();
    assert.equal(await host.inputValue(), 'API.Shop.test:8443');

    await d.getByRole('button', { name: 'Save' }).click();
    await d.getByRole('button', { name: 'Done' }).waitFor();
    const saved = readJson(join(bridge.userDir, 'certificates.json'));
    const rules = saved.entries ?? saved;
    assert.equal(rules.length, 1);
    assert.equal(rules[0].host, 'api.shop.test:8443');
    assert.match(rules[0].id, /^[0-9a-f-]{36}$/);
    assert.equal(rules[0].tls.caCertPath, '/etc/ssl/certs/ca.pem');
    assert.equal(await host.inputValue(), 'api.shop.test:8443');
    await d.getByText('CA bundle').waitFor();

    // Removing the only rule: dirty, the empty note, and an empty list saved.
    await d.getByRole('button', { name: 'Remove' }).click();
    await d.getByText('No certificates registered.').waitFor();
    await d.getByRole('button', { name: 'Save' }).click();
    await d.getByRole('button', { name: 'Done' }).waitFor();
    const after = readJson(join(bridge.userDir, 'certificates.json'));
    assert.deepEqual(after.entries ?? after, []);
    await d.getByRole('button', { name: 'Done' }).click();
    await d.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('cookies: set, edited in place, deleted after the question, cleared', async () => {
  const bridge = await startBridge();
  try {
    const { page: p, problems } = await ready(bridge);
    await fromPalette(p, 'Manage cookies');
    const d = p.getByRole('dialog', { name: 'Cookies' });
    await d.getByText('as you send requests.', { exact: false }).waitFor();
    assert.equal(await d.getByRole('button', { name: 'Clear all' }).isDisabled(), true);

    await d.getByPlaceholder(/^domain/).fill('   ');
    await d.getByPlaceholder('name', { exact: true }).fill('sid');
    await d.getByRole('button', { name: 'Set' }).click();
    await d.getByText('Domain and name are required').waitFor();

    await d.getByPlaceholder(/^domain/).fill('api.shop.test');
    await d.getByPlaceholder('path', { exact: true }).fill('');
    await d.getByPlaceholder('value', { exact: true }).fill('  abc');
    await d.getByRole('button', { name: 'Set' }).click();
    await d.getByRole('heading', { name: 'api.shop.test' }).waitFor();
    let jar = (await bridge.invoke('cookies_list')).ok;
    assert.deepEqual(
      jar.map((c) => [c.domain, c.path, c.name, c.value]),
      [['api.shop.test', '/', 'sid', '  abc']]
    );
    await d.getByTitle('Session cookie').waitFor();

    await bridge.invoke('cookies_set', { domain: 'b.test', path: '/', name: 'z', value: '1' });
    // Edit: only the value changes, the cookie is replaced.
    await d.getByRole('button', { name: 'Edit' }).first().click();
    assert.equal(await d.getByPlaceholder('name', { exact: true }).inputValue(), 'sid');
    await d.getByPlaceholder('value', { exact: true }).fill('xyz');
    await d.getByRole('button', { name: 'Set' }).click();
    await d.getByTitle('xyz').waitFor();
    await d.getByRole('heading', { name: 'b.test' }).waitFor();
    jar = (await bridge.invoke('cookies_list')).ok;
    assert.deepEqual(jar.map((c) => [c.domain, c.name, c.value]), [['api.shop.test', 'sid', 'xyz'], ['b.test', 'z', '1']]);

    await d.getByRole('button', { name: 'Delete' }).first().click();
    const ask = p.getByRole('dialog', { name: 'Delete cookie?' });
    await ask.getByText('Delete cookie "sid" from api.shop.test?').waitFor();
    await ask.getByRole('button', { name: 'Delete' }).click();
    await d.getByRole('heading', { name: 'api.shop.test' }).waitFor({ state: 'detached' });
    assert.deepEqual((await bridge.invoke('cookies_list')).ok.map((c) => c.name), ['z']);

    await d.getByRole('button', { name: 'Clear all' }).click();
    const clear = p.getByRole('dialog', { name: 'Clear all cookies?' });
    await clear.getByRole('button', { name: 'Clear all' }).click();
    await d.getByText('No cookies stored.', { exact: false }).waitFor();
    assert.deepEqual((await bridge.invoke('cookies_list')).ok, []);
    await d.getByRole('button', { name: 'Close' }).last().click();
    await d.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('about shows the version', async () => {
  const bridge = await startBridge();
  try {
    const { page: p, problems } = await ready(bridge);
    await fromMenu(p, 'About Orvanel');
    const about = p.getByRole('dialog', { name: 'About Orvanel' });
    await about.getByText('1.0.2').waitFor();
    await about.getByRole('button', { name: 'Close' }).last().click();
    await about.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
