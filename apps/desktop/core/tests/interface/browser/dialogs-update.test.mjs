// The update dialog against a release served from 127.0.0.1 by this test and
// signed with minisign (Debian's) under a key pair made here: a package whose
// signature does not hold is refused, a good one installs and the application
// restarts; with no newer release the dialog says it is up to date.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until, tempDir } from './harness.mjs';
import { ready, fromMenu } from './dialogs-support.mjs';

const b64 = (text) => Buffer.from(text).toString('base64');

// A key pair without a password, and the signature file of some bytes, as base64.
function minisign() {
  const dir = tempDir();
  const pub = join(dir, 'key.pub');
  const sec = join(dir, 'key.sec');
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return {
    pubkey: b64(readFileSync(pub, 'utf8')),
    sign(bytes) {
      const file = join(dir, 'pkg.bin');
      writeFileSync(file, bytes);
      execFileSync('minisign', ['-S', '-s', sec, '-m', file, '-x', file + '.minisig', '-t', 'orvanel test release'], {
        stdio: 'ignore'
      });
      return b64(readFileSync(file + '.minisig', 'utf8'));
    }
  };
}

const keys = minisign();
const platform = `linux-${process.arch === 'x64' ? 'x86_64' : process.arch === 'arm64' ? 'aarch64' : process.arch}`;
const pkg = Buffer.alloc(3 * 1024 * 1024, 7);
const big = Buffer.alloc(10_485_760, 9);

// The release the server offers; the test swaps it between steps. With `halfway`
// the package (`body`, else `pkg`) stops after its first half until that promise settles.
let release = { version: '1.0.2', signature: '' };
const server = createServer((req, res) => {
  if (req.url === '/latest.json') {
    res.setHeader('Content-Type', 'application/json');
    res.end(
      JSON.stringify({
        version: release.version,
        notes: 'Faster imports.\nFewer bugs.',
        pub_date: '2026-12-01T00:00:00Z',
        platforms: { [platform]: { url: `http://127.0.0.1:${port}/pkg.bin`, signature: release.signature } }
      })
    );
  } else if (req.url === '/pkg.bin') {
    const body = release.body ?? pkg;
    res.setHeader('Content-Length', String(body.length));
    if (release.halfway) {
      res.write(body.subarray(0, body.length / 2));
      release.halfway.then(() => res.end(body.subarray(body.length / 2)));
    } else {
      res.end(body);
    }
  } else {
    res.statusCode = 404;
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const port = server.address().port;
after(() => server.close());

const env = { ORVANEL_UPDATE_ENDPOINT: `http://127.0.0.1:${port}/latest.json`, ORVANEL_UPDATE_PUBKEY: keys.pubkey };

test('the bridge checks, downloads with progress and refuses a package the key did not sign', async () => {
  const bridge = await startBridge([], { env });
  try {
    release = { version: '1.0.2', signature: keys.sign(pkg) };
    assert.deepEqual(await bridge.invoke('plugin:updater|check'), { ok: null });
    release = { version: '1.1.0', signature: keys.sign(Buffer.from('another package')) };
    const offered = await bridge.invoke('plugin:updater|check');
    assert.equal(offered.ok.version, '1.1.0');
    assert.equal(offered.ok.currentVersion, '1.0.2');
    const bad = await bridge.invoke('plugin:updater|download_and_install');
    assert.match(bad.err, /signature does not verify/);
    assert.ok(!(await bridge.log()).window.some((a) => a.startsWith('install')));
    release = { version: '1.1.0', signature: keys.sign(pkg) };
    await bridge.invoke('plugin:updater|check');
    assert.deepEqual(await bridge.invoke('plugin:updater|download_and_install'), { ok: null });
    assert.ok((await bridge.log()).window.includes('install 1.1.0'));
  } finally {
    await bridge.stop();
  }
});

test('the dialog installs only the well-signed release, then restarts', async () => {
  const bridge = await startBridge([], { env });
  try {
    const { page: p, problems } = await ready(bridge);

    // Nothing newer: up to date, with the running version.
    release = { version: '1.0.2', signature: keys.sign(pkg) };
    await fromMenu(p, 'Check for Updates…');
    const dialog = p.getByRole('dialog', { name: 'Software update' });
    await dialog.getByText("You're up to date").waitFor();
    await dialog.getByText("You're running the latest version of Orvanel, 1.0.2.").waitFor();
    // From the keyboard: the dialog has the focus on its button, Tab stays inside, Enter closes.
    for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await p.keyboard.press(key);
      assert.equal(await p.evaluate(() => document.activeElement?.closest('[role="dialog"]')?.getAttribute('aria-label')), 'Software update');
    }
    assert.equal(await p.evaluate(() => document.activeElement?.textContent?.trim()), 'OK');
    await p.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });

    // A badly signed package: the error shows, nothing installs, the buttons come back.
    release = { version: '1.1.0', signature: keys.sign(Buffer.from('tampered')) };
    await fromMenu(p, 'Check for Updates…');
    await dialog.getByText('Update available').waitFor();
    await dialog.getByText('(you have 1.0.2)').waitFor();
    await dialog.getByText('Fewer bugs.').waitFor();
    await dialog.getByRole('button', { name: 'Install & Restart' }).click();
    await dialog.getByText(/signature does not verify/).waitFor();
    await until(() => dialog.getByRole('button', { name: 'Install & Restart' }).isEnabled(), 'the buttons back');
    let log = await bridge.log();
    assert.ok(!log.window.some((a) => a.startsWith('install') || a === 'restart'), JSON.stringify(log.window));
    await dialog.getByRole('button', { name: 'Later' }).click();
    await dialog.waitFor({ state: 'detached' });

    // The well-signed one: downloaded, installed, restarted.
    release = { version: '1.1.0', signature: keys.sign(pkg) };
    await fromMenu(p, 'Check for Updates…');
    await dialog.getByRole('button', { name: 'Install & Restart' }).click();
    await until(async () => (await bridge.log()).window.includes('restart'), 'the restart');
    log = await bridge.log();
    const installed = log.window.indexOf('install 1.1.0');
    assert.ok(installed >= 0 && installed < log.window.indexOf('restart'), JSON.stringify(log.window));
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('the dialog shows the share of a package with a length that has arrived', async () => {
  const bridge = await startBridge([], { env });
  let rest = () => {};
  try {
    const { page: p, problems } = await ready(bridge);
    release = { version: '1.1.0', signature: keys.sign(big), body: big, halfway: new Promise((r) => (rest = r)) };
    await fromMenu(p, 'Check for Updates…');
    const dialog = p.getByRole('dialog', { name: 'Software update' });
    await dialog.getByRole('button', { name: 'Install & Restart' }).click();
    await dialog.getByText('Downloading… 50% (5.0 / 10.0 MB)').waitFor();
    rest();
    await until(async () => (await bridge.log()).window.includes('restart'), 'the restart');
    assert.ok((await bridge.log()).window.includes('install 1.1.0'));
    assert.deepEqual(problems, []);
  } finally {
    rest();
    release = { version: '1.0.2', signature: '' };
    await bridge.stop();
  }
});
