// The one width of the key column that every key-value and multipart table
// shares, kept in local storage.
import { KEY_WIDTH_KEY, parseKeyWidth } from './rows';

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
