import { describe, expect, it } from 'vitest';
import {
  clamp,
  dragEditor,
  dragSidebar,
  editorHeight,
  editorWidth,
  readPaneSizes,
  sidebarWidth,
  writePaneSizes,
  type PaneFractions
} from './layout';

const panes = (p: Partial<PaneFractions> = {}): PaneFractions => ({
  sidebarF: 0.25,
  reqPaneFW: 0.5,
  reqPaneFH: 0.4,
  dock: 'right',
  ...p
});

describe('pane sizes', () => {
  it.each([
    // [window width, sidebarF, sidebar px]
    [800, 0.9, 440], // at most W − 360
    [1000, 0.05, 180], // at least 180
    [500, 0.3, 140], // the maximum wins over the minimum
    [300, 0.5, 0], // never negative
    [3000, 0.5, 520], // at most 520
    [1000, 0.2605, 261] // halves round up: 260.5 → 261
  ])('a %i px window with sidebarF %f has a %i px sidebar', (W, sidebarF, px) => {
    expect(sidebarWidth(panes({ sidebarF }), W)).toBe(px);
  });

  it('clamps with the maximum winning and never below 0', () => {
    expect(clamp(50, 100, 200)).toBe(100);
    expect(clamp(250, 100, 200)).toBe(200);
    expect(clamp(150, 180, 140)).toBe(140);
    expect(clamp(150, 180, -20)).toBe(0);
  });

  it('keeps the request editor between its minimum and the response minimum', () => {
    // W 1200, sidebar 300, rest 900: width in [280, 540]
    expect(editorWidth(panes({ reqPaneFW: 0.9 }), 1200)).toBe(540);
    expect(editorWidth(panes({ reqPaneFW: 0.1 }), 1200)).toBe(280);
    expect(editorWidth(panes({ reqPaneFW: 0.5 }), 1200)).toBe(450);
    // H 800: height in [160, 560]
    expect(editorHeight(panes({ reqPaneFH: 0.9 }), 800)).toBe(560);
    expect(editorHeight(panes({ reqPaneFH: 0.01 }), 800)).toBe(160);
    expect(editorHeight(panes(), 300)).toBe(60);
  });

  it('reads the older pixel form and rewrites it as fractions', () => {
    const f = readPaneSizes(JSON.stringify({ sidebarW: 300 }), 1200, 800);
    expect(sidebarWidth(f, 1200)).toBe(300);
    expect(f.sidebarF).toBe(0.25);
    expect(f.reqPaneFW).toBeCloseTo(520 / 900);
    expect(f.reqPaneFH).toBeCloseTo(320 / 800);
    expect(JSON.parse(writePaneSizes(f))).toEqual({
      sidebarF: 0.25,
      reqPaneFW: 520 / 900,
      reqPaneFH: 0.4,
      dock: 'right'
    });
  });

  it.each([null, 'not json', '[1,2]', '"text"', '{"sidebarF":"wide","dock":"left"}'])(
    'reads %j as the defaults',
    (stored) => {
      const f = readPaneSizes(stored, 1000, 800);
      expect(sidebarWidth(f, 1000)).toBe(260);
      expect(editorWidth(f, 1000)).toBe(380); // 520 of 740 would leave less than 360
      expect(editorHeight(f, 800)).toBe(320);
      expect(f.dock).toBe('right');
    }
  );

  it('keeps stored fractions and the dock', () => {
    const stored = writePaneSizes(panes({ dock: 'bottom', sidebarF: 0.3 }));
    expect(readPaneSizes(stored, 640, 480)).toEqual(panes({ dock: 'bottom', sidebarF: 0.3 }));
  });

  it('drags the sidebar within its clamps', () => {
    const f = panes({ sidebarF: 0.25 });
    expect(sidebarWidth(dragSidebar(f, 1200, 40), 1200)).toBe(340);
    expect(sidebarWidth(dragSidebar(f, 1200, -1000), 1200)).toBe(180);
    expect(sidebarWidth(dragSidebar(f, 1200, 1000), 1200)).toBe(520);
    expect(dragSidebar(f, 0, 10)).toBe(f);
  });

  it('drags the editor along the dock', () => {
    const right = panes();
    expect(editorWidth(dragEditor(right, 1200, 800, 30), 1200)).toBe(480);
    expect(editorWidth(dragEditor(right, 1200, 800, 500), 1200)).toBe(540);
    expect(dragEditor(right, 1200, 800, 30).reqPaneFH).toBe(right.reqPaneFH);
    const bottom = panes({ dock: 'bottom' });
    expect(editorHeight(dragEditor(bottom, 1200, 800, -500), 800)).toBe(160);
    expect(editorHeight(dragEditor(bottom, 1200, 800, 20), 800)).toBe(340);
    expect(dragEditor(bottom, 1200, 0, 5)).toBe(bottom);
    // No room right of the sidebar: nothing changes.
    expect(dragEditor(right, 0, 800, 5)).toBe(right);
  });
});
