// The one width of the key column that every key-value and multipart table
// shares, kept in local storage.
import { KEY_WIDTH_KEY, draggedWidth, parseKeyWidth } from './rows';

function stored(): string | null {
  try {
    return localStorage.getItem(KEY_WIDTH_KEY);
  } catch {
    return null;
  }
}

class KeyWidth {
  value = $state(parseKeyWidth(stored()));

  set(width: number): void {
    this.value = width;
    try {
      localStorage.setItem(KEY_WIDTH_KEY, String(width));
    } catch {
      /* kept in memory only */
    }
  }
}

export const keyWidth = new KeyWidth();

// Starts dragging the key column's border: each move sets the width, release ends it.
export function startResize(e: PointerEvent, maxWidth: () => number): void {
  e.preventDefault();
  const startX = e.clientX;
  const start = keyWidth.value;
  document.body.classList.add('dragging-splitter');
  const cursor = document.body.style.cursor;
  document.body.style.cursor = 'col-resize';
  const move = (m: PointerEvent) => keyWidth.set(draggedWidth(start, m.clientX - startX, maxWidth()));
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    document.body.classList.remove('dragging-splitter');
    document.body.style.cursor = cursor;
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}
