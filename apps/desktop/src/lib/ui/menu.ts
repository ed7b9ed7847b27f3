// Where a floating menu of a given size goes so that it stays 8 px inside the window.
export function placeMenu(
  x: number,
  y: number,
  menuW: number,
  menuH: number,
  windowW: number,
  windowH: number
): { x: number; y: number } {
  return {
    x: Math.max(8, Math.min(x, windowW - menuW - 8)),
    y: Math.max(8, Math.min(y, windowH - menuH - 8))
  };
}

// The anchor of a menu opened from a button: `gap` px below it, its left edge
// `inset` px left of the button's right edge (a "⋮" button), or at the button's
// left edge; at least 8 px from the window's left.
export function anchorBelow(button: Element, inset: number, gap: number, edge: 'right' | 'left' = 'right'): { x: number; y: number } {
  const r = button.getBoundingClientRect();
  return { x: Math.max(8, edge === 'right' ? r.right - inset : r.left), y: r.bottom + gap };
}
