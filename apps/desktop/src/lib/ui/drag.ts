// Dragging a splitter or a column's border: while the pointer is held the body
// carries the marker that turns text selection off and shows the resize cursor
// everywhere; each move reports the travel since the last report and since the
// start. The arrow keys move the same handles from the keyboard.
export type DragAxis = 'x' | 'y';

export function startDrag(e: PointerEvent, axis: DragAxis, onMove: (delta: number, total: number) => void): void {
  if (e.button !== 0) return;
  e.preventDefault();
  const at = (p: PointerEvent) => (axis === 'x' ? p.clientX : p.clientY);
  const start = at(e);
  let last = start;
  // Captured, so that moves over a frame (the response preview) still arrive.
  const handle = e.currentTarget instanceof Element ? e.currentTarget : null;
  try {
    handle?.setPointerCapture(e.pointerId);
  } catch {
    /* the window's listeners still follow the pointer */
  }
  const body = document.body;
  body.classList.add('dragging-splitter', axis === 'x' ? 'drag-col' : 'drag-row');
  const move = (m: PointerEvent) => {
    const now = at(m);
    const d = now - last;
    last = now;
    if (d !== 0) onMove(d, now - start);
  };
  const end = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', end);
    window.removeEventListener('pointercancel', end);
    window.removeEventListener('blur', end);
    handle?.removeEventListener('lostpointercapture', end);
    body.classList.remove('dragging-splitter', 'drag-col', 'drag-row');
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', end);
  window.addEventListener('pointercancel', end);
  window.addEventListener('blur', end);
  handle?.addEventListener('lostpointercapture', end);
}

// The step an arrow key moves a handle along its axis (Shift for larger steps),
// or null for any other key.
export function keyStep(e: KeyboardEvent, axis: DragAxis): number | null {
  const size = e.shiftKey ? 50 : 10;
  const [less, more] = axis === 'x' ? ['ArrowLeft', 'ArrowRight'] : ['ArrowUp', 'ArrowDown'];
  if (e.key === less) return -size;
  if (e.key === more) return size;
  return null;
}
