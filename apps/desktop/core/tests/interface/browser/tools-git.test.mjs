// The Source Control section against real git, with a bare repository in a
// temporary folder as the team's remote and a second clone as the teammate.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge, until, tempDir, acceptTerms, shownNotice } from './harness.mjs';
import { call, menuBelow, openWorkspacePage } from './tools-support.mjs';

test('init, commit, push, a field diff, a pull with a conflict resolved as theirs, and branches', async () => {
  const home = tempDir();
  writeFileSync(
    join(home, '.gitconfig'),
    '[user]\n\tname = Tester\n\temail = tester@example.invalid\n[init]\n\tdefaultBranch = main\n[pull]\n\trebase = false\n'
  );
  const git = (cwd, ...args) => execFileSync('git', args, { cwd, env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1' } }).toString();
  const bare = join(tempDir(), 'team.git');
  mkdirSync(bare);
  git(bare, 'init', '--bare', '-q');

  const bridge = await startBridge([], { home });
  try {
    await acceptTerms(bridge);
    const root = join(tempDir(), 'team');
    await call(bridge, 'create_workspace', { root, name: 'Team', seedSample: false });
    const folder = await call(bridge, 'create_folder', { parent: root, name: 'api' });
    const reqPath = await call(bridge, 'create_request', { dir: folder, name: 'List users', protocol: 'http' });
    const rel = reqPath.slice(root.length + 1);

    const { page, problems } = await openWorkspacePage(bridge, root);
    const scm = page.getByRole('region', { name: 'Source Control' });
    const notice = (text) => shownNotice(page, text);
    const menu = async (item) => {
      await scm.getByRole('button', { name: 'Source Control menu' }).click();
      await page.getByRole('menuitem', { name: item }).click();
    };

    await scm.getByText('Version this workspace and share it with your team over git.').waitFor();
    await scm.getByRole('button', { name: 'Turn into a shared team repo' }).click();
    await notice('Workspace is now a git repo');
    await scm.getByTitle(`Show diff — ${rel}`).waitFor();
    const row = scm.getByTitle(`Show diff — ${rel}`);
    assert.match(await row.innerText(), /U\s*List users\s*request/);

    // No remote yet: the remote form, and neither Pull nor Push in the menu. The
    // "⋮" hangs the menu from its right edge and closes it when pressed again.
    const scmMenu = await menuBelow(page, scm.getByRole('button', { name: 'Source Control menu' }), 200, 4);
    assert.equal(await page.getByRole('menuitem', { name: /^(Pull|Push)/ }).count(), 0);
    await scm.getByRole('button', { name: 'Source Control menu' }).click();
    await scmMenu.waitFor({ state: 'detached' });
    await scm.getByRole('textbox', { name: 'Remote URL' }).fill(bare);
    await scm.getByRole('button', { name: 'Add remote' }).click();
    await notice('Remote added');
    await until(async () => (await scm.getByRole('textbox', { name: 'Remote URL' }).count()) === 0, 'the remote form to go');

    await scm.getByRole('textbox', { name: 'Commit message' }).fill('First requests');
    const commit = scm.getByRole('button', { name: /^Commit \d+ changes?$/ });
    await commit.click();
    await notice('Changes committed');
    await scm.getByText('Working tree clean').waitFor();
    // A branch with no upstream pushes even with nothing ahead; Pull waits for the upstream.
    await scm.getByRole('button', { name: 'Source Control menu' }).click();
    assert.equal(await page.getByRole('menuitem', { name: 'Pull' }).isDisabled(), true);
    await page.getByRole('menuitem', { name: 'Push' }).click();
    await notice('Pushed to upstream');
    assert.match(git(bare, 'log', '--oneline', 'main'), /First requests/);

    // A teammate changes the same request's address and pushes.
    const mate = join(tempDir(), 'mate');
    git(tempDir(), 'clone', '-q', bare, mate);
    const mateFile = join(mate, rel);
    writeFileSync(mateFile, readFileSync(mateFile, 'utf8').replace(/url: .*/, 'url: https://theirs.example/users'));
    git(mate, 'commit', '-qam', 'Their address');
    git(mate, 'push', '-q');

    // Here the address changes too: the request diff shows the field.
    const request = await call(bridge, 'load_request', { path: reqPath });
    await call(bridge, 'save_request', { path: reqPath, request: { ...request, url: 'https://mine.example/users' } });
    await menu('Refresh');
    await until(async () => /M\s*List users/.test(await row.innerText()), 'the modified request');
    await row.click();
    const diff = scm.getByTestId('diff');
    await diff.getByText('https://mine.example/users').waitFor();
    await scm.getByRole('textbox', { name: 'Commit message' }).fill('My address');
    await scm.getByRole('button', { name: 'Commit 1 change' }).click();
    await notice('Changes committed');

    // The pull conflicts; keeping theirs resolves it; the merge is committed and pushed.
    await menu('Fetch');
    await notice('Fetched from remote');
    await menu('Pull (1)');
    await notice('Merge left conflicts — resolve them in your git tool.');
    await scm.getByText('1 file needs attention — resolve in your git tool.').waitFor();
    await page.getByRole('button', { name: 'Dismiss' }).click();
    await until(async () => /!\s*List users/.test(await row.innerText()), 'the conflicted row');
    await row.click();
    assert.equal(await scm.getByRole('button', { name: 'Keep mine' }).isEnabled(), true);
    await scm.getByRole('button', { name: 'Keep theirs' }).click();
    await notice('Kept their version');
    await until(async () => (await scm.getByText('1 file needs attention — resolve in your git tool.').count()) === 0, 'the banner to go');
    assert.match(readFileSync(reqPath, 'utf8'), /url: https:\/\/theirs\.example\/users/);
    await scm.getByRole('textbox', { name: 'Commit message' }).fill('Merge their work');
    await scm.getByRole('button', { name: /^Commit \d+ changes?$/ }).click();
    await notice('Changes committed');
    await menu(/^Push \(\d+\)$/);
    await notice('Pushed to upstream');
    assert.match(git(bare, 'log', '--oneline', 'main'), /Merge their work/);

    // A new branch, then back to main through the branch menu.
    await menu('Create branch…');
    await scm.getByRole('textbox', { name: 'Branch name' }).fill('feature/login');
    await scm.getByRole('button', { name: 'Create', exact: true }).click();
    await notice('Created and switched to feature/login');
    await until(async () => (await scm.getByTestId('branch').innerText()).includes('feature/login'), 'the new branch');
    await menu('Checkout branch');
    await page.getByRole('menuitem', { name: 'main' }).click();
    await notice('Switched to main');
    await until(async () => (await scm.getByTestId('branch').innerText()).includes('main'), 'main again');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test('a missing secret of a cloned workspace is set from the banner', async () => {
  const bridge = await startBridge();
  try {
    await acceptTerms(bridge);
    const root = join(tempDir(), 'team');
    await call(bridge, 'create_workspace', { root, name: 'Team', seedSample: false });
    const envPath = await call(bridge, 'create_environment', { root, name: 'Dev' });
    // An environment file as a clone brings it: a secret reference without a vault entry.
    writeFileSync(
      envPath,
      readFileSync(envPath, 'utf8').replace(
        /variables: \[\]/,
        'variables:\n- key: apiKey\n  value: \'\'\n  enabled: true\n  secret: true\n  script: false\n  reference: 0f6a3f7e-0000-4000-8000-000000000001\n'
      )
    );
    const { page, problems } = await openWorkspacePage(bridge, root);
    const scm = page.getByRole('region', { name: 'Source Control' });
    await scm.getByText('1 secret needs a value on this machine').waitFor();
    const set = scm.getByRole('button', { name: 'Set' });
    assert.equal(await set.isDisabled(), true);
    await scm.getByPlaceholder('value').fill('  k-123  ');
    await set.click();
    await shownNotice(page, 'Secret saved to this machine');
    await until(async () => (await scm.getByText(/needs? a value on this machine/).count()) === 0, 'the banner to go');
    assert.equal(await call(bridge, 'get_secret', { reference: '0f6a3f7e-0000-4000-8000-000000000001' }), 'k-123');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});

test("a commit that succeeds ends the earlier commit's failure in the status bar", async () => {
  // No identity anywhere git looks, and none guessed: the first commit fails.
  const home = tempDir();
  writeFileSync(join(home, '.gitconfig'), '[user]\n\tuseConfigOnly = true\n[init]\n\tdefaultBranch = main\n');
  const env = { GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: join(home, '.gitconfig') };
  const identity = ['EMAIL', 'GIT_AUTHOR_NAME', 'GIT_AUTHOR_EMAIL', 'GIT_COMMITTER_NAME', 'GIT_COMMITTER_EMAIL'];
  const kept = identity.map((k) => [k, process.env[k]]);
  for (const k of identity) delete process.env[k];
  const bridge = await startBridge([], { home, env }).finally(() => {
    for (const [k, v] of kept) if (v !== undefined) process.env[k] = v;
  });
  try {
    await acceptTerms(bridge);
    const root = join(tempDir(), 'team');
    await call(bridge, 'create_workspace', { root, name: 'Team', seedSample: false });
    await call(bridge, 'create_request', { dir: root, name: 'Health', protocol: 'http' });
    const git = (...args) => execFileSync('git', args, { cwd: root, env: { ...process.env, HOME: home, ...env } }).toString();
    git('init', '-q');

    const { page, problems } = await openWorkspacePage(bridge, root);
    const scm = page.getByRole('region', { name: 'Source Control' });
    const status = page.locator('footer.status');
    const commit = async () => {
      await scm.getByRole('textbox', { name: 'Commit message' }).fill('First requests');
      await scm.getByRole('button', { name: /^Commit \d+ changes?$/ }).click();
    };
    await commit();
    await status.getByRole('alert').getByText(/^Commit failed: /).waitFor();
    assert.equal(await status.locator('.n-error').innerText(), '1');

    git('config', 'user.name', 'Tester');
    git('config', 'user.email', 'tester@example.invalid');
    await commit();
    // At once, with nothing dismissed: the success, and no error counted.
    await shownNotice(page, 'Changes committed');
    await scm.getByText('Working tree clean').waitFor();
    assert.match(git('log', '--format=%s'), /^First requests$/m);
    assert.equal(await status.getByRole('alert').count(), 0);
    assert.equal(await status.locator('.n-error').innerText(), '0');
    assert.deepEqual(problems, []);
  } finally {
    await bridge.stop();
  }
});
