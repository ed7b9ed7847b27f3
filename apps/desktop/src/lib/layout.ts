// The main page's pane sizes. They are kept as fractions of the window (so panes
// keep their proportions when it is resized) and turned into pixels with the
// clamps below at every size. Stored under "orvanel:paneSizes".

export type Dock = 'right' | 'bottom';

export interface PaneFractions {
  sidebarF: number;
  reqPaneFW: number;
  reqPaneFH: number;
  dock: Dock;
}

export const PANE_SIZES_KEY = 'orvanel:paneSizes';

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 520;
export const RESPONSE_MIN_W = 360; // right of the sidebar, and right of the request editor
export const EDITOR_MIN_W = 280;
export const EDITOR_MIN_H = 160;
export const RESPONSE_MIN_H = 240;
export const SIDEBAR_DEFAULT = 260;
export const EDITOR_DEFAULT_W = 520;
export const EDITOR_DEFAULT_H = 320;

export const DEFAULT_PANES: PaneFractions = {
  sidebarF: SIDEBAR_DEFAULT / 1200,
  reqPaneFW: EDITOR_DEFAULT_W / (1200 - SIDEBAR_DEFAULT),
  reqPaneFH: EDITOR_DEFAULT_H / 800,
  dock: 'right'
};

// The larger of 0 and the smaller of high and the larger of low and x: the
// maximum wins over the minimum, and nothing is ever negative.
export function clamp(x: number, low: number, high: number): number {
  return Math.max(0, Math.min(high, Math.max(low, x)));
}

// Whole pixels, halves up.
const round = (x: number) => Math.floor(x + 0.5);

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

// The stored text (or none) read for a window of W × H. Fractions win; the older
// pixel keys are turned into fractions of this window.
export function readPaneSizes(stored: string | null, W: number, H: number): PaneFractions {
  let o: Record<string, unknown> = {};
  try {
    const parsed = stored == null ? {} : JSON.parse(stored);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) o = parsed;
  } catch {
    /* not JSON: an empty object */
  }
  const sidebarW = num(o.sidebarW) ?? SIDEBAR_DEFAULT;
  return {
    sidebarF: num(o.sidebarF) ?? sidebarW / Math.max(1, W),
    reqPaneFW: num(o.reqPaneFW) ?? (num(o.reqPaneW) ?? EDITOR_DEFAULT_W) / Math.max(1, W - sidebarW),
    reqPaneFH: num(o.reqPaneFH) ?? (num(o.reqPaneH) ?? EDITOR_DEFAULT_H) / Math.max(1, H),
    dock: o.dock === 'bottom' ? 'bottom' : 'right'
  };
}

export function writePaneSizes(f: PaneFractions): string {
  return JSON.stringify({ sidebarF: f.sidebarF, reqPaneFW: f.reqPaneFW, reqPaneFH: f.reqPaneFH, dock: f.dock });
}

const sidebarMax = (W: number) => Math.min(SIDEBAR_MAX, W - RESPONSE_MIN_W);

export function sidebarWidth(f: PaneFractions, W: number): number {
  return clamp(round(f.sidebarF * W), SIDEBAR_MIN, sidebarMax(W));
}

// The width right of the sidebar.
export function restWidth(f: PaneFractions, W: number): number {
  return Math.max(0, W - sidebarWidth(f, W));
}

export function editorWidth(f: PaneFractions, W: number): number {
  const R = restWidth(f, W);
  return clamp(round(f.reqPaneFW * R), EDITOR_MIN_W, R - RESPONSE_MIN_W);
}

export function editorHeight(f: PaneFractions, H: number): number {
  return clamp(round(f.reqPaneFH * H), EDITOR_MIN_H, H - RESPONSE_MIN_H);
}

// The sidebar splitter moved by d pixels.
export function dragSidebar(f: PaneFractions, W: number, d: number): PaneFractions {
  if (!(W > 0)) return f;
  return { ...f, sidebarF: clamp(sidebarWidth(f, W) + d, SIDEBAR_MIN, sidebarMax(W)) / W };
}

// The splitter between request editor and response moved by d pixels (along the
// dock's axis).
export function dragEditor(f: PaneFractions, W: number, H: number, d: number): PaneFractions {
  if (f.dock === 'bottom') {
    if (!(H > 0)) return f;
    return { ...f, reqPaneFH: clamp(editorHeight(f, H) + d, EDITOR_MIN_H, H - RESPONSE_MIN_H) / H };
  }
  const R = restWidth(f, W);
  if (!(R > 0)) return f;
  return { ...f, reqPaneFW: clamp(editorWidth(f, W) + d, EDITOR_MIN_W, R - RESPONSE_MIN_W) / R };
}
