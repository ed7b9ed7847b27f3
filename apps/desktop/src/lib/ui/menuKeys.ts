// The keyboard of a floating menu (the context menu and the copy-as-code list):
// it takes the focus on its first item, the arrow keys, Home and End move
// between the items that can be chosen, Escape and Tab close it, and the focus
// goes back to where it was. A dialog opened from an item gives the focus back
// there too (see `returnTarget`).
const openers = new WeakMap<Element, HTMLElement>();

// Where focus should go back to once a layer opened from `el` closes: for an
// item of a menu, the element the menu was opened from.
export function returnTarget(el: Element | null): HTMLElement | null {
  const menu = el?.closest?.('[role="menu"]');
  if (menu) return openers.get(menu) ?? null;
  return el instanceof HTMLElement ? el : null;
}

export function menuKeys(node: HTMLElement, onClose: () => void) {
  const before = document.activeElement;
  const opener = before && before !== document.body ? returnTarget(before) : null;
  if (opener) openers.set(node, opener);
  const items = () => [...node.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])')];
  // A menu laid out invisibly first takes the focus once it shows.
  let tries = 0;
  const take = () => {
    if (!node.isConnected || node.contains(document.activeElement)) return;
    const first = items()[0] ?? node;
    first.focus({ preventScroll: true });
    if (document.activeElement !== first && tries++ < 5) requestAnimationFrame(take);
  };
  queueMicrotask(take);

  function key(e: KeyboardEvent) {
    const list = items();
    const i = list.indexOf(document.activeElement as HTMLElement);
    let next: HTMLElement | undefined;
    if (e.key === 'ArrowDown') next = list[(i + 1) % list.length];
    else if (e.key === 'ArrowUp') next = list[(i <= 0 ? list.length : i) - 1];
    else if (e.key === 'Home') next = list[0];
    else if (e.key === 'End') next = list[list.length - 1];
    else if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    } else return;
    e.preventDefault();
    next?.focus({ preventScroll: true });
  }
  node.addEventListener('keydown', key);

  return {
    destroy() {
      node.removeEventListener('keydown', key);
      // Back to the opener, unless a choice moved the focus somewhere else.
      queueMicrotask(() => {
        const now = document.activeElement;
        if (opener?.isConnected && (!now || now === document.body || !now.isConnected)) opener.focus({ preventScroll: true });
      });
    }
  };
}
