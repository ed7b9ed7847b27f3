// The theme preference ("orvanel:theme") and the theme it resolves to.
import { currentWindow } from './api';

export type ThemePref = 'dark' | 'light' | 'auto';
export type Theme = 'dark' | 'light';

const KEY = 'orvanel:theme';

export const THEME_LABELS: Record<ThemePref, string> = { dark: 'Dark', light: 'Light', auto: 'Auto' };

// The palette's cycle: dark, light, auto, dark again.
export function nextThemePref(pref: ThemePref): ThemePref {
  return pref === 'dark' ? 'light' : pref === 'light' ? 'auto' : 'dark';
}
const LIGHT_QUERY = '(prefers-color-scheme: light)';

export function readThemePref(): ThemePref {
  let v: string | null = null;
  try {
    v = localStorage.getItem(KEY);
  } catch {
    /* no storage: the default */
  }
  return v === 'light' || v === 'auto' ? v : 'dark';
}

export function resolveTheme(pref: ThemePref, systemLight: boolean): Theme {
  if (pref === 'auto') return systemLight ? 'light' : 'dark';
  return pref;
}

function systemLight(): boolean {
  return typeof matchMedia === 'function' && matchMedia(LIGHT_QUERY).matches;
}

// Sets the root's attribute, stores the preference and sets the native theme.
export function applyTheme(pref: ThemePref): Theme {
  const theme = resolveTheme(pref, systemLight());
  document.documentElement.setAttribute('data-theme', theme);
  try {
    localStorage.setItem(KEY, pref);
  } catch {
    /* not kept */
  }
  currentWindow.setTheme(pref === 'auto' ? null : pref).catch((e) => console.error(e));
  return theme;
}

// Re-resolves whenever the system's colour scheme changes; answers the unsubscribe.
export function followSystem(onChange: () => void): () => void {
  if (typeof matchMedia !== 'function') return () => {};
  const q = matchMedia(LIGHT_QUERY);
  q.addEventListener('change', onChange);
  return () => q.removeEventListener('change', onChange);
}
