// The modal layers over the page: dialogs, prompts, the command palette and the
// terms gate. Only the layer on top takes the keyboard; the page's own shortcuts
// act only while no layer is open, and nothing but the gate acts while the gate
// is up (it stays on top of every layer opened after it).

export interface Layer {
  // Whether this layer takes the keyboard now.
  readonly top: boolean;
  // Its dialog box, once shown.
  box: HTMLElement | null;
  close(): void;
}

class Layers {
  // Oldest first; the gate is kept apart so that it stays on top.
  stack = $state<symbol[]>([]);
  gate = $state<symbol | null>(null);
  boxes = new Map<symbol, Layer>();

  topmost(): symbol | null {
    return this.gate ?? this.stack.at(-1) ?? null;
  }
}

const layers = new Layers();

export function openLayer(opts: { gate?: boolean } = {}): Layer {
  const me = Symbol('layer');
  if (opts.gate) layers.gate = me;
  else layers.stack.push(me);
  const layer: Layer = {
    get top() {
      return layers.topmost() === me;
    },
    box: null,
    close() {
      if (layers.gate === me) layers.gate = null;
      const i = layers.stack.indexOf(me);
      if (i >= 0) layers.stack.splice(i, 1);
      layers.boxes.delete(me);
    }
  };
  layers.boxes.set(me, layer);
  return layer;
}

// The layer now on top, when one is open.
export function topLayer(): Layer | null {
  const top = layers.topmost();
  return top ? (layers.boxes.get(top) ?? null) : null;
}

// No dialog, prompt, palette or gate is open: the page's shortcuts may act.
export function pageFree(): boolean {
  return layers.topmost() === null;
}

// The terms gate is up: nothing but the gate may act.
export function gated(): boolean {
  return layers.gate !== null;
}

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
  '[contenteditable=""]'
].join(', ');

// The elements of `root` that Tab reaches, in order.
export function focusables(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !el.closest('[inert]') && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'
  );
}

// Keeps Tab and Shift+Tab inside `box`: from the last reachable element to the
// first and back, and into the box from anywhere outside it. A key another
// handler has taken (a code editor's own Tab) is left alone.
export function trapTab(e: KeyboardEvent, box: HTMLElement): void {
  if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
  const list = focusables(box);
  e.preventDefault();
  if (list.length === 0) return box.focus();
  const at = document.activeElement;
  let i = at ? list.indexOf(at as HTMLElement) : -1;
  let next: HTMLElement | undefined;
  if (i >= 0) next = list[(i + (e.shiftKey ? list.length - 1 : 1)) % list.length];
  else if (at && at !== box && box.contains(at)) {
    // Inside, on an element Tab does not stop at: the neighbour in document order.
    const after = (el: Element) => !!(at.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
    i = list.findIndex(after);
    if (e.shiftKey) next = list[(i < 0 ? list.length : i) - 1] ?? list[list.length - 1];
    else next = list[i] ?? list[0];
  } else next = e.shiftKey ? list[list.length - 1] : list[0];
  next.focus();
}

// Where focus goes when a layer opens: the first reachable element of its body,
// else of its footer, else anything reachable, else the box itself.
export function initialFocus(box: HTMLElement): HTMLElement {
  for (const part of ['[data-layer-body]', '[data-layer-footer]']) {
    const el = box.querySelector(part);
    const first = el && focusables(el)[0];
    if (first) return first;
  }
  return focusables(box)[0] ?? box;
}

// Where focus goes when a step of a dialog replaces its content: the first field
// of its body, else its primary button (the footer's first button is most often
// Cancel, which the next Enter would press), else where it would go on opening.
export function stepFocus(box: HTMLElement): HTMLElement {
  const body = box.querySelector('[data-layer-body]');
  const field = body && focusables(body).find((el) => el.matches('input, select, textarea, [contenteditable]'));
  if (field) return field;
  const footer = box.querySelector('[data-layer-footer]');
  const primary = footer && focusables(footer).find((el) => el.matches('[data-primary]'));
  return primary || initialFocus(box);
}

// Among the elements that `changes` added inside `box`, the first one marked to
// take the focus (autofocus) that Tab reaches.
export function addedAutofocus(changes: MutationRecord[], box: HTMLElement): HTMLElement | null {
  for (const change of changes)
    for (const node of change.addedNodes) {
      if (!(node instanceof HTMLElement) || !box.contains(node)) continue;
      const asks = [...(node.matches('[autofocus]') ? [node] : []), ...node.querySelectorAll<HTMLElement>('[autofocus]')];
      const reachable = focusables(box);
      const first = asks.find((el) => reachable.includes(el));
      if (first) return first;
    }
  return null;
}

// Floating menus are drawn at the page's level even when a layer opened them.
export const inFloatingMenu = (el: Element | null): boolean => !!el?.closest?.('[role="menu"]');
