// The page's Ctrl/Cmd shortcuts: which action a key press asks for.
export type ShortcutAction =
  | 'send'
  | 'save'
  | 'newTab'
  | 'openFolder'
  | 'closeTab'
  | 'settings'
  | 'focusAddress'
  | 'palette'
  | 'filter';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
}

// O, W and comma are the native menu's on macOS; F inside a code editor is the
// editor's own search.
export function shortcutFor(e: KeyPress, opts: { mac: boolean; inCodeEditor: boolean }): ShortcutAction | null {
  if (!e.ctrlKey && !e.metaKey) return null;
  switch (e.key.toLowerCase()) {
    case 'enter':
      return 'send';
    case 's':
      return 'save';
    case 't':
      return 'newTab';
    case 'o':
      return opts.mac ? null : 'openFolder';
    case 'w':
      return opts.mac ? null : 'closeTab';
    case ',':
      return opts.mac ? null : 'settings';
    case 'l':
      return 'focusAddress';
    case 'k':
      return 'palette';
    case 'f':
      return opts.inCodeEditor ? null : 'filter';
    default:
      return null;
  }
}
