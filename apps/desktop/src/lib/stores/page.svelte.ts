// The page's shared state: notices of the status bar, the one pending prompt or
// confirmation, the open context menu, and which dialogs are shown. Every view
// reaches these through the functions below rather than owning copies.
import { errorText } from '$lib/api';

export type NoticeKind = 'info' | 'warn' | 'error';

export interface StatusNotice {
  id: number;
  kind: 'warn' | 'error';
  msg: string;
}

export type PromptSegment = string | { text: string; strong: boolean };

export interface PromptRequest {
  title: string;
  message?: string;
  segments?: PromptSegment[];
  initial?: string;
  placeholder?: string;
  confirmLabel?: string;
  confirmOnly?: boolean;
  danger?: boolean;
  run: (text: string) => unknown | Promise<unknown>;
  onCancel?: () => void;
}

export interface MenuEntry {
  label: string;
  action?: () => unknown;
  disabled?: boolean;
  danger?: boolean;
  separator?: boolean;
  icon?: string;
}

export interface MenuState {
  x: number;
  y: number;
  entries: MenuEntry[];
}

// Dialogs the page places; a value other than false/null shows the dialog and
// carries what it is given.
export interface DialogFlags {
  settings: boolean;
  certificates: boolean;
  about: boolean;
  cookies: boolean;
  mcpConnect: boolean;
  palette: boolean;
  clone: boolean;
  importWizard: { root: string; target: string } | null;
  curlImport: { target: string } | null;
  audit: { envId: string | null } | null;
  runner: { path: string; name: string } | null;
}

const INFO_MS = 2500;

class PageState {
  statusMessage = $state('');
  notices = $state<StatusNotice[]>([]);
  prompt = $state<PromptRequest | null>(null);
  menu = $state<MenuState | null>(null);
  dialogs = $state<DialogFlags>({
    settings: false,
    certificates: false,
    about: false,
    cookies: false,
    mcpConnect: false,
    palette: false,
    clone: false,
    importWizard: null,
    curlImport: null,
    audit: null,
    runner: null
  });
  private counter = 0;

  nextNoticeId(): number {
    return ++this.counter;
  }
}

export const page = new PageState();

// A notice: information shows in the status bar for a moment; warnings and
// errors are kept until dismissed.
export function flash(text: string, kind: NoticeKind = 'info'): void {
  if (kind === 'info') {
    page.statusMessage = text;
    setTimeout(() => {
      if (page.statusMessage === text) page.statusMessage = '';
    }, INFO_MS);
    return;
  }
  page.notices = [...page.notices, { id: page.nextNoticeId(), kind, msg: text }];
}

export function dismissNotice(id: number): void {
  page.notices = page.notices.filter((n) => n.id !== id);
}

// "{Action} failed: {error}" for a user action that failed.
export function flashFailure(action: string, failure: unknown): void {
  flash(`${action} failed: ${errorText(failure)}`, 'error');
}

// Shows a prompt or confirmation, replacing one already shown.
export function ask(request: PromptRequest): void {
  page.prompt = request;
}

// The discard question: runs `run` only when the user confirms.
export function askDiscard(message: string, run: () => unknown): void {
  ask({
    title: 'Discard unsaved changes?',
    message,
    confirmOnly: true,
    danger: true,
    confirmLabel: 'Discard changes',
    run: () => run()
  });
}

// "1 tab has unsaved changes." / "{n} tabs have unsaved changes."
export function unsavedTabsMessage(n: number): string {
  return n === 1 ? '1 tab has unsaved changes.' : `${n} tabs have unsaved changes.`;
}

// Submitting closes the dialog first, then runs the action; its failure is an error notice.
export async function submitPrompt(text: string): Promise<void> {
  const request = page.prompt;
  if (!request) return;
  page.prompt = null;
  try {
    await request.run(text);
  } catch (failure) {
    flash(errorText(failure), 'error');
  }
}

export function cancelPrompt(): void {
  const request = page.prompt;
  page.prompt = null;
  request?.onCancel?.();
}

export function showMenu(x: number, y: number, entries: MenuEntry[]): void {
  page.menu = { x, y, entries };
}

export function closeMenu(): void {
  page.menu = null;
}
