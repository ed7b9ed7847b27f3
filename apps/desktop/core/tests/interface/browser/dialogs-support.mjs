// What the dialog suites share: a page past the terms gate with the timed update
// check quiet, and the ways the page opens a dialog.
import { openPage, acceptTerms, pastGate, until, quietUpdateCheck } from './harness.mjs';

export async function ready(bridge) {
  await acceptTerms(bridge);
  const opened = await openPage(bridge.url, quietUpdateCheck);
  await opened.page.getByText('No request open').waitFor();
  await pastGate(opened.page);
  return opened;
}

export async function fromMenu(p, entry) {
  await p.getByRole('button', { name: 'App menu' }).click();
  await p.getByRole('menuitem', { name: entry }).click();
}

export async function fromPalette(p, title) {
  await p.keyboard.press('Control+k');
  await p.getByRole('dialog', { name: 'Command palette' }).waitFor();
  await until(() => p.getByRole('textbox', { name: 'Command' }).evaluate((e) => e === document.activeElement), 'the focus in the palette');
  await p.keyboard.type(title);
  await p.keyboard.press('Enter');
}

// Opens `root` as the workspace through the page's folder dialog.
export async function openWorkspaceFolder(bridge, p, root) {
  await bridge.api('POST', '/test/dialogs', { answers: [root] });
  await p.getByRole('button', { name: 'Open workspace' }).click();
  await p.getByRole('button', { name: 'Workspace menu' }).waitFor();
}
