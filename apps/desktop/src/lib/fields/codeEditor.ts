// How the interface configures CodeMirror 6: the standard facilities, the search
// with the interface's own find panel, the theme that follows the page, the
// languages, the variable marks and their value tooltip.
import { Compartment, EditorState, Prec, RangeSetBuilder, type Extension } from '@codemirror/state';
import {
  Decoration,
  EditorView,
  ViewPlugin,
  crosshairCursor,
  drawSelection,
  dropCursor,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  hoverTooltip,
  keymap,
  lineNumbers,
  placeholder as placeholderText,
  rectangularSelection,
  type DecorationSet,
  type ViewUpdate
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import {
  bracketMatching,
  defaultHighlightStyle,
  foldGutter,
  foldKeymap,
  indentOnInput,
  syntaxHighlighting
} from '@codemirror/language';
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from '@codemirror/autocomplete';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { lintKeymap } from '@codemirror/lint';
import { json } from '@codemirror/lang-json';
import { javascript } from '@codemirror/lang-javascript';
import { xml } from '@codemirror/lang-xml';
import { html } from '@codemirror/lang-html';
import { oneDark } from '@codemirror/theme-one-dark';
import { isKnownVariable, templates, variableHint } from '$lib/defaults';
import { completionIcon } from './completionIcons';
import { documentText } from './documentText';
import { findPanel } from './findPanel';

export interface VarHints {
  known: Set<string>;
  values: Record<string, string>;
}

export interface EditorOptions {
  value: string;
  language: string;
  readonly: boolean;
  placeholder: string;
  autocomplete: boolean;
  vars: VarHints | null;
  // Ctrl/Cmd+Enter, asked before the standard binding (a blank line below the
  // cursor): true when it took the press. The editor has read any input still
  // pending in its view before a key binding runs, so `onChange` has already
  // had the text.
  commandEnter?: () => boolean;
  onChange: (text: string) => void;
}

export function languageExtension(language: string): Extension {
  switch (language) {
    case 'json':
      return json();
    case 'javascript':
      return javascript();
    case 'xml':
      return xml();
    case 'html':
      return html();
    default:
      return [];
  }
}

export function isLightTheme(): boolean {
  return typeof document !== 'undefined' && document.documentElement.getAttribute('data-theme') === 'light';
}

// The interface's own looks, winning over both themes.
const ownLook = EditorView.theme({
  '&': { height: '100%', fontSize: '13px' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { fontFamily: 'var(--mono)' },
  '.cm-searchMatch': {
    backgroundColor: 'color-mix(in srgb, var(--accent) 22%, transparent)',
    outline: '1px solid color-mix(in srgb, var(--accent) 45%, transparent)'
  },
  '.cm-searchMatch.cm-searchMatch-selected': {
    backgroundColor: 'color-mix(in srgb, var(--accent) 45%, transparent)'
  },
  '.cm-tooltip.cm-tooltip-hover': {
    backgroundColor: 'var(--panel)',
    border: '1px solid var(--border)',
    borderRadius: '6px',
    boxShadow: '0 4px 14px var(--shadow)'
  },
  '.cm-panels': { backgroundColor: 'transparent', border: 'none', color: 'inherit' },
  '.orv-completion-icon': { display: 'inline-flex', verticalAlign: '-2px', width: '13px', paddingRight: '6px', opacity: '0.7' },
  '.orv-fold': { display: 'inline-flex', alignItems: 'center', height: '100%', cursor: 'pointer' },
  '.cm-panels.cm-panels-top': {
    border: 'none',
    position: 'absolute',
    top: '0',
    right: '16px',
    left: 'auto'
  },
  '.orv-find': {
    display: 'flex',
    alignItems: 'flex-start',
    gap: '4px',
    padding: '6px 8px',
    backgroundColor: 'var(--panel)',
    color: 'var(--fg)',
    border: '1px solid var(--border)',
    borderTop: 'none',
    borderRadius: '0 0 6px 6px',
    boxShadow: '0 4px 14px var(--shadow)',
    fontSize: '12px',
    fontFamily: 'system-ui, sans-serif'
  },
  '.orv-find-rows': { display: 'flex', flexDirection: 'column', gap: '4px' },
  '.orv-find-row': { display: 'flex', alignItems: 'center', gap: '4px' },
  '.orv-find-row[hidden]': { display: 'none' },
  '.orv-find-group': {
    display: 'flex',
    alignItems: 'center',
    gap: '2px',
    paddingRight: '2px',
    border: '1px solid var(--border)',
    borderRadius: '4px',
    backgroundColor: 'var(--bg)'
  },
  '.orv-find-group:focus-within': { borderColor: 'var(--accent)' },
  '.orv-find-field': {
    width: '150px',
    border: 'none',
    outline: 'none',
    background: 'transparent',
    color: 'var(--fg)',
    font: 'inherit',
    padding: '3px 6px'
  },
  '.orv-find button': {
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    padding: '0',
    border: 'none',
    borderRadius: '4px',
    background: 'transparent',
    color: 'var(--fg)',
    cursor: 'pointer',
    font: 'inherit'
  },
  '.orv-find button:hover': { backgroundColor: 'var(--hover)' },
  '.orv-find button:disabled': { opacity: '0.35', cursor: 'default' },
  '.orv-find-opt': { width: '20px', height: '20px', color: 'var(--muted) !important', fontSize: '11px' },
  '.orv-find-opt.on': {
    color: 'var(--fg) !important',
    backgroundColor: 'color-mix(in srgb, var(--accent) 28%, transparent) !important',
    boxShadow: 'inset 0 0 0 1px var(--accent)'
  },
  '.orv-find-btn, .orv-find-expand': { width: '22px', height: '22px' },
  '.orv-find-expand svg': { transition: 'transform .12s' },
  '.orv-find-expand.open svg': { transform: 'rotate(90deg)' },
  '.orv-find-count': { minWidth: '60px', color: 'var(--muted)', whiteSpace: 'nowrap' },
  '.orv-find-count[hidden]': { display: 'none' },
  '.orv-find-count.none': { color: 'var(--danger)' },
  '.orv-var-known': {
    color: 'var(--ok)',
    backgroundColor: 'color-mix(in srgb, var(--ok) 15%, transparent)',
    borderRadius: '3px'
  },
  '.orv-var-unknown': {
    color: 'var(--danger)',
    backgroundColor: 'color-mix(in srgb, var(--danger) 18%, transparent)',
    borderRadius: '3px'
  },
  '.orv-var-tip': {
    maxWidth: '360px',
    padding: '4px 8px',
    fontFamily: 'var(--mono)',
    fontSize: '12px',
    whiteSpace: 'pre-wrap',
    wordBreak: 'break-all'
  }
});

export function themeExtension(light: boolean): Extension {
  return light ? [] : oneDark;
}

// The fold gutter's caret, drawn like the interface's icons (no font glyph).
function foldMarker(open: boolean): HTMLElement {
  const svg = 'http://www.w3.org/2000/svg';
  const marker = document.createElement('span');
  marker.className = 'orv-fold';
  marker.title = open ? 'Fold line' : 'Unfold line';
  const icon = document.createElementNS(svg, 'svg');
  icon.setAttribute('viewBox', '0 0 256 256');
  icon.setAttribute('width', '10');
  icon.setAttribute('height', '10');
  icon.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(svg, 'path');
  path.setAttribute('d', open ? 'M208 96l-80 80-80-80' : 'M96 48l80 80-80 80');
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '24');
  path.setAttribute('stroke-linecap', 'round');
  path.setAttribute('stroke-linejoin', 'round');
  icon.append(path);
  marker.append(icon);
  return marker;
}

// Every reference of the visible lines, marked known or unknown.
function varMarks(hints: VarHints): Extension {
  const known = Decoration.mark({ class: 'orv-var orv-var-known' });
  const unknown = Decoration.mark({ class: 'orv-var orv-var-unknown' });
  const build = (view: EditorView): DecorationSet => {
    const b = new RangeSetBuilder<Decoration>();
    for (const { from, to } of view.visibleRanges) {
      let pos = from;
      while (pos <= to) {
        const line = view.state.doc.lineAt(pos);
        for (const t of templates(line.text))
          b.add(line.from + t.start, line.from + t.end, isKnownVariable(t.name, hints.known) ? known : unknown);
        pos = line.to + 1;
      }
    }
    return b.finish();
  };
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view);
      }
      update(u: ViewUpdate) {
        if (u.docChanged || u.viewportChanged) this.decorations = build(u.view);
      }
    },
    { decorations: (v) => v.decorations }
  );
  const tip = hoverTooltip((view, pos) => {
    const line = view.state.doc.lineAt(pos);
    const at = pos - line.from;
    const t = templates(line.text).find((m) => at >= m.start && at <= m.end);
    if (!t) return null;
    return {
      pos: line.from + t.start,
      end: line.from + t.end,
      above: true,
      create() {
        const dom = document.createElement('div');
        dom.className = 'orv-var-tip';
        dom.textContent = variableHint(t.name, hints.values);
        return { dom };
      }
    };
  });
  return [plugin, tip];
}

export interface Compartments {
  theme: Compartment;
  language: Compartment;
  vars: Compartment;
}

export function newCompartments(): Compartments {
  return { theme: new Compartment(), language: new Compartment(), vars: new Compartment() };
}

export function varsExtension(vars: VarHints | null): Extension {
  return vars ? varMarks(vars) : [];
}

export function editorState(o: EditorOptions, c: Compartments): EditorState {
  const extensions: Extension[] = [
    // 1. The standard facilities.
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightSpecialChars(),
    history(),
    foldGutter({ markerDOM: foldMarker }),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    bracketMatching(),
    closeBrackets(),
    autocompletion({ icons: false, addToOptions: [{ render: completionIcon, position: 20 }] }),
    rectangularSelection(),
    crosshairCursor(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    keymap.of([
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...searchKeymap,
      ...historyKeymap,
      ...foldKeymap,
      ...completionKeymap,
      ...lintKeymap
    ]),
    // 2. Search, with the own panel at the top.
    search({ top: true, createPanel: (view) => findPanel(view, o.readonly) }),
    // 3. Theme.
    c.theme.of(themeExtension(isLightTheme())),
    Prec.highest(ownLook),
    // 4. Wrapping.
    EditorView.lineWrapping,
    // 5. Language.
    c.language.of(languageExtension(o.language)),
    // 6. Variable marks.
    c.vars.of(varsExtension(o.vars))
  ];
  // 7. Read-only.
  if (o.readonly) extensions.push(EditorState.readOnly.of(true));
  // 8. Placeholder.
  if (o.placeholder) extensions.push(placeholderText(o.placeholder));
  // 9. No completion at all.
  if (!o.autocomplete) extensions.push(Prec.highest(autocompletion({ override: [], activateOnTyping: false })));
  // 10. User edits back to the value.
  const text = documentText(o.value);
  extensions.push(
    EditorView.updateListener.of((u) => {
      if (u.docChanged && !o.readonly) o.onChange(text(u));
    })
  );
  // The caller's Ctrl/Cmd+Enter, ahead of the standard one.
  if (o.commandEnter) extensions.push(Prec.high(keymap.of([{ key: 'Mod-Enter', run: o.commandEnter }])));
  return EditorState.create({ doc: o.value, extensions });
}
