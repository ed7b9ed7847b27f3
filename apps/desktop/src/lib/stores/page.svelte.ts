// The page's shared state: notices of the status bar, the one pending prompt or
// confirmation, the open context menu, and which dialogs are shown. Every view
// reaches these through the functions below rather than owning copies.
import type { Component } from 'svelte';
import {
  checkForUpdate,
  errorText,
  getHostCerts,
  openUrl,
  setAppPrefs,
  setHostCerts,
  type UpdateInfo
} from '$lib/api';
import { DEFAULT_PANES, type PaneFractions } from '$lib/layout';
import { anchorBelow } from '$lib/ui/menu';
import { applyTheme, nextThemePref, readThemePref, type Theme, type ThemePref } from '$lib/theme';

export type NoticeKind = 'info' | 'warn' | 'error';

export interface StatusNotice {
  id: number;
  kind: 'warn' | 'error';
  msg: string;
  // The user action whose failure this reports (see `flash`).
  action?: string;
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
  // A separator line is drawn before this entry.
  separator?: boolean;
  // A Phosphor icon component, drawn at 16 px before the label.
  icon?: Component<any>;
  title?: string;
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
  // A workspace is being opened (the session sets and clears it).
  restoring = $state(false);
  // The window's inner size, kept current while it is resized.
  width = $state(typeof window === 'undefined' ? 1200 : window.innerWidth);
  height = $state(typeof window === 'undefined' ? 800 : window.innerHeight);
  // Pane sizes as fractions, and where the response sits beside the editor
  // (the response pane's dock switch sets `panes.dock`).
  panes = $state<PaneFractions>({ ...DEFAULT_PANES });
  // The theme preference and the theme it resolves to (set through setThemePref).
  themePref = $state<ThemePref>('dark');
  theme = $state<Theme>('dark');
  // As last read with get_app_prefs / get_host_certs.
  prefs = $state<Record<string, unknown>>({});
  hostCerts = $state<unknown[]>([]);
  // The answer of scripts_can_read_secrets at mount (the request editor reads it).
  scriptsCanReadSecrets = $state(false);
  // The update found by the last check, the news that none is, and a check in progress.
  updateOffer = $state<UpdateInfo | null>(null);
  upToDate = $state(false);
  checkingUpdate = $state(false);
  private counter = 0;

  nextNoticeId(): number {
    return ++this.counter;
  }
}

export const page = new PageState();

// A notice: information shows in the status bar for a moment; warnings and
// errors are kept until dismissed. `action` names the user action a notice
// reports: that action's success ends the failures it reported before, so that
// the status bar does not go on telling of a failure mended since (the other
// kept notices stay).
export function flash(text: string, kind: NoticeKind = 'info', action?: string): void {
  if (action !== undefined && kind === 'info' && page.notices.some((n) => n.action === action))
    page.notices = page.notices.filter((n) => n.action !== action);
  if (kind === 'info') {
    page.statusMessage = text;
    setTimeout(() => {
      if (page.statusMessage === text) page.statusMessage = '';
    }, INFO_MS);
    return;
  }
  page.notices = [...page.notices, { id: page.nextNoticeId(), kind, msg: text, ...(action === undefined ? {} : { action }) }];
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

// The discard question: runs `run` only when the user confirms, `onCancel` otherwise.
export function askDiscard(message: string, run: () => unknown, onCancel?: () => void): void {
  ask({
    title: 'Discard unsaved changes?',
    message,
    confirmOnly: true,
    danger: true,
    confirmLabel: 'Discard changes',
    run: () => run(),
    onCancel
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

// The menu of a "⋮" button: opened below the button, its right edge `dx` from the
// button's. `toggle` closes it again when the same button is pressed again; `press`
// always opens a fresh one. Both stop the press, so the window-wide close does not
// take it, and answer where the menu was placed (null when it was closed instead).
export class ButtonMenu {
  private owned: object | null = null;

  constructor(
    private readonly dx = 220,
    private readonly dy = 4,
    private readonly edge: 'right' | 'left' = 'right'
  ) {}

  open(anchor: HTMLElement, entries: MenuEntry[]): { x: number; y: number } {
    const at = anchorBelow(anchor, this.dx, this.dy, this.edge);
    showMenu(at.x, at.y, entries);
    this.owned = page.menu;
    return at;
  }

  press(e: MouseEvent, entries: MenuEntry[]): { x: number; y: number } {
    e.preventDefault();
    e.stopPropagation();
    return this.open(e.currentTarget as HTMLElement, entries);
  }

  toggle(e: MouseEvent, entries: MenuEntry[]): { x: number; y: number } | null {
    if (this.owned && page.menu === this.owned) {
      e.preventDefault();
      e.stopPropagation();
      closeMenu();
      this.owned = null;
      return null;
    }
    return this.press(e, entries);
  }
}

// The theme: the settings dialog and the palette set the preference through this.
export function setThemePref(pref: ThemePref): void {
  page.themePref = pref;
  page.theme = applyTheme(pref);
}

// From the stored preference, which every application of a theme writes.
export function cycleTheme(): void {
  setThemePref(nextThemePref(readThemePref()));
}

// The settings dialog's save: the page keeps the saved value.
export async function savePrefs(prefs: Record<string, unknown>): Promise<void> {
  await setAppPrefs(prefs);
  page.prefs = prefs;
}

// The certificates dialog's save: the rules are read again afterwards.
export async function saveHostCerts(entries: unknown[]): Promise<void> {
  await setHostCerts({ entries });
  const read = await getHostCerts();
  page.hostCerts = read?.entries ?? [];
}

// The documentation site (a setting of the build).
export const DOCS_URL: string = import.meta.env?.VITE_ORVANEL_DOCS_URL || 'https://orvanel.app/docs';

export function openDocs(): void {
  openUrl(DOCS_URL).catch((e) => flash(`Couldn't open ${DOCS_URL}: ${errorText(e)}`, 'error'));
}

const LAST_CHECK_KEY = 'orvanel:lastUpdateCheck';
const DAY_MS = 86_400_000;

function storedNumber(key: string): number {
  try {
    const n = Number(localStorage.getItem(key) ?? '0');
    return Number.isFinite(n) ? n : 0;
  } catch {
    return 0;
  }
}

// An update check: automatic at most once a day, manual whenever asked.
export async function checkUpdates(manual: boolean, now: () => number = Date.now): Promise<void> {
  if (page.checkingUpdate || page.updateOffer) return;
  if (manual) {
    page.upToDate = false;
    flash('Checking for updates…');
  } else if (now() - storedNumber(LAST_CHECK_KEY) < DAY_MS) return;
  page.checkingUpdate = true;
  try {
    const offer = await checkForUpdate();
    try {
      localStorage.setItem(LAST_CHECK_KEY, String(now()));
    } catch {
      /* not kept */
    }
    if (offer) page.updateOffer = offer;
    else if (manual) page.upToDate = true;
  } catch (e) {
    if (manual) flash(`Update check failed: ${errorText(e)}`, 'error');
  } finally {
    page.checkingUpdate = false;
  }
}

// The update dialog's close clears both the offer and the news.
export function closeUpdate(): void {
  page.updateOffer = null;
  page.upToDate = false;
}


// The shortcut that focuses the request bar's address: the bar registers how,
// with its text selected; the answer unregisters it.
let addressFocus: (() => void) | null = null;

export function onFocusAddress(focus: () => void): () => void {
  addressFocus = focus;
  return () => {
    if (addressFocus === focus) addressFocus = null;
  };
}

export function focusAddress(): void {
  addressFocus?.();
}
