// The tooltip of a button that opens a menu. A native tooltip (from `title`) is
// drawn by the window system with the text of where the pointer last moved, so in
// the window it can come up over the menu just opened and stay there until the
// pointer moves. This one is the page's own: it shows once the pointer has rested
// on the button for a moment, goes at a press, a key or when the pointer leaves,
// and never shows while a menu is open. The button's accessible name is its
// aria-label, not this text.

// As long as the pointer must rest before the tooltip shows.
export const TOOLTIP_DELAY_MS = 600;

let shown: { el: HTMLDivElement; owner: HTMLElement | null } | null = null;

// The one tooltip box of the page, made when first needed.
function box(): HTMLDivElement {
  if (!shown) {
    const el = document.createElement('div');
    el.className = 'orv-tooltip';
    el.setAttribute('role', 'tooltip');
    el.hidden = true;
    document.body.append(el);
    shown = { el, owner: null };
  }
  return shown.el;
}

const menuOpen = () => document.querySelector('[role="menu"]') !== null;

export function tooltip(node: HTMLElement, text: string) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  // An empty title: no native tooltip of an enclosing row shows for the button either.
  node.setAttribute('title', '');

  function show() {
    if (!node.isConnected || menuOpen() || node.getAttribute('aria-expanded') === 'true') return;
    const el = box();
    el.textContent = text;
    el.hidden = false;
    shown!.owner = node;
    // Below the button, kept 8 px inside the window (above it when there is no room below).
    const r = node.getBoundingClientRect();
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    const below = r.bottom + 6;
    el.style.left = `${Math.max(8, Math.min(r.left + r.width / 2 - w / 2, window.innerWidth - w - 8))}px`;
    el.style.top = `${below + h + 8 <= window.innerHeight ? below : Math.max(8, r.top - 6 - h)}px`;
  }

  function hide() {
    clearTimeout(timer);
    timer = undefined;
    if (shown?.owner === node) {
      shown.el.hidden = true;
      shown.owner = null;
    }
  }

  const enter = () => {
    clearTimeout(timer);
    timer = setTimeout(show, TOOLTIP_DELAY_MS);
  };
  const events: [string, EventListener][] = [
    ['pointerenter', enter],
    ['pointerleave', hide],
    ['pointerdown', hide],
    ['keydown', hide],
    ['wheel', hide],
    ['blur', hide]
  ];
  for (const [name, run] of events) node.addEventListener(name, run);

  return {
    update(next: string) {
      text = next;
      if (shown?.owner === node) shown.el.textContent = text;
    },
    destroy() {
      hide();
      for (const [name, run] of events) node.removeEventListener(name, run);
    }
  };
}
