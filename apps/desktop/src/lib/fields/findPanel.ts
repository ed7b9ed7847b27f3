// The code editor's own find-and-replace panel (class "orv-find").
import { EditorView, runScopeHandlers, type Panel, type ViewUpdate } from '@codemirror/view';
import {
  SearchQuery,
  closeSearchPanel,
  findNext,
  findPrevious,
  getSearchQuery,
  replaceAll,
  replaceNext,
  setSearchQuery
} from '@codemirror/search';
import type { EditorState } from '@codemirror/state';
import { COUNT_MAX_DOC, EMPTY_COUNTER, countMatches, type Counter } from './findCounter';

const ICONS = {
  chevron: '<svg viewBox="0 0 16 16" width="12" height="12"><path d="M6 3l5 5-5 5" fill="none" stroke="currentColor" stroke-width="1.6"/></svg>',
  up: '<svg viewBox="0 0 16 16" width="12" height="12"><path d="M3 10l5-5 5 5" fill="none" stroke="currentColor" stroke-width="1.6"/></svg>',
  down: '<svg viewBox="0 0 16 16" width="12" height="12"><path d="M3 6l5 5 5-5" fill="none" stroke="currentColor" stroke-width="1.6"/></svg>',
  close: '<svg viewBox="0 0 16 16" width="12" height="12"><path d="M4 4l8 8M12 4l-8 8" fill="none" stroke="currentColor" stroke-width="1.6"/></svg>',
  replace: '<svg viewBox="0 0 16 16" width="12" height="12"><path d="M2 5h9l-3-3M14 11H5l3 3" fill="none" stroke="currentColor" stroke-width="1.4"/></svg>',
  replaceAll: '<svg viewBox="0 0 16 16" width="12" height="12"><path d="M2 4h8l-2-2M2 8h8l-2-2M14 12H6l2 2" fill="none" stroke="currentColor" stroke-width="1.4"/></svg>'
};

export function counterOf(state: EditorState, query: SearchQuery): Counter {
  if (query.search === '' || !query.valid || state.doc.length > COUNT_MAX_DOC) return EMPTY_COUNTER;
  const cursor = query.getCursor(state);
  const matches = { [Symbol.iterator]: () => cursor };
  return countMatches(matches, state.selection.main);
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, attrs: Record<string, string> = {}) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

function button(cls: string, label: string, html: string): HTMLButtonElement {
  const b = el('button', cls, { type: 'button', title: label, 'aria-label': label });
  b.innerHTML = html;
  return b;
}

export function findPanel(view: EditorView, readonly: boolean): Panel {
  const dom = el('div', 'orv-find');
  const initial = getSearchQuery(view.state);

  const find = el('input', 'orv-find-field', { placeholder: 'Find', 'aria-label': 'Find', 'main-field': 'true' });
  find.value = initial.search;
  const toggles = {
    caseSensitive: button('orv-find-opt', 'Match case', 'Aa'),
    wholeWord: button('orv-find-opt', 'Whole word', '<u>ab</u>'),
    regexp: button('orv-find-opt', 'Regular expression', '.*')
  };
  const pressed = { caseSensitive: initial.caseSensitive, wholeWord: initial.wholeWord, regexp: initial.regexp };
  const counter = el('span', 'orv-find-count', { 'aria-live': 'polite' });
  const prev = button('orv-find-btn', 'Previous match (Shift+Enter)', ICONS.up);
  const next = button('orv-find-btn', 'Next match (Enter)', ICONS.down);
  const close = button('orv-find-btn', 'Close (Escape)', ICONS.close);

  const findGroup = el('div', 'orv-find-group');
  findGroup.append(find, toggles.caseSensitive, toggles.wholeWord, toggles.regexp);
  const row1 = el('div', 'orv-find-row');
  row1.append(findGroup, counter, prev, next, close);
  const rows = el('div', 'orv-find-rows');
  rows.append(row1);

  const replace = el('input', 'orv-find-field', { placeholder: 'Replace', 'aria-label': 'Replace' });
  replace.value = initial.replace;
  const replaceOne = button('orv-find-btn', 'Replace (Enter in replace field)', ICONS.replace);
  const replaceEvery = button('orv-find-btn', 'Replace all', ICONS.replaceAll);
  let expander: HTMLButtonElement | null = null;
  let row2: HTMLDivElement | null = null;
  if (!readonly) {
    expander = button('orv-find-expand', 'Toggle replace', ICONS.chevron);
    expander.setAttribute('aria-expanded', 'false');
    const replaceGroup = el('div', 'orv-find-group');
    replaceGroup.append(replace);
    row2 = el('div', 'orv-find-row orv-find-replace');
    row2.hidden = true;
    row2.append(replaceGroup, replaceOne, replaceEvery);
    rows.append(row2);
    dom.append(expander);
  }
  dom.append(rows);

  const queryOf = () =>
    new SearchQuery({
      search: find.value,
      replace: replace.value,
      caseSensitive: pressed.caseSensitive,
      wholeWord: pressed.wholeWord,
      regexp: pressed.regexp
    });

  const refresh = (state: EditorState) => {
    const empty = find.value === '';
    for (const b of [prev, next, replaceOne, replaceEvery]) b.disabled = empty;
    const c = counterOf(state, getSearchQuery(state));
    counter.textContent = c.text;
    counter.classList.toggle('none', c.none);
    counter.hidden = c.text === '';
  };

  const showToggles = () => {
    for (const k of Object.keys(toggles) as (keyof typeof toggles)[]) {
      toggles[k].setAttribute('aria-pressed', String(pressed[k]));
      toggles[k].classList.toggle('on', pressed[k]);
    }
  };

  const commit = () => {
    const q = queryOf();
    if (!q.eq(getSearchQuery(view.state))) view.dispatch({ effects: setSearchQuery.of(q) });
    refresh(view.state);
  };

  find.addEventListener('input', commit);
  replace.addEventListener('input', commit);
  for (const k of Object.keys(toggles) as (keyof typeof toggles)[])
    toggles[k].addEventListener('click', () => {
      pressed[k] = !pressed[k];
      showToggles();
      commit();
    });
  prev.addEventListener('click', () => findPrevious(view));
  next.addEventListener('click', () => findNext(view));
  close.addEventListener('click', () => closeSearchPanel(view));
  replaceOne.addEventListener('click', () => replaceNext(view));
  replaceEvery.addEventListener('click', () => replaceAll(view));
  expander?.addEventListener('click', () => {
    const open = row2!.hidden;
    row2!.hidden = !open;
    expander!.setAttribute('aria-expanded', String(open));
    expander!.classList.toggle('open', open);
    if (open) replace.focus();
  });
  // Pressing on a button or toggle keeps the focus in the fields.
  dom.addEventListener('mousedown', (e) => {
    if ((e.target as HTMLElement).closest('button')) e.preventDefault();
  });
  dom.addEventListener('keydown', (e) => {
    if (runScopeHandlers(view, e, 'search-panel')) {
      e.preventDefault();
      return;
    }
    if (e.key !== 'Enter') return;
    if (e.target === find) {
      e.preventDefault();
      (e.shiftKey ? findPrevious : findNext)(view);
    } else if (e.target === replace) {
      e.preventDefault();
      replaceNext(view);
    }
  });

  showToggles();

  return {
    dom,
    top: true,
    mount() {
      refresh(view.state);
      find.focus();
      find.select();
    },
    update(u: ViewUpdate) {
      const q = getSearchQuery(u.state);
      const queryChanged = !q.eq(getSearchQuery(u.startState));
      if (queryChanged && !q.eq(queryOf())) {
        find.value = q.search;
        replace.value = q.replace;
        pressed.caseSensitive = q.caseSensitive;
        pressed.wholeWord = q.wholeWord;
        pressed.regexp = q.regexp;
        showToggles();
      }
      if (queryChanged || u.docChanged || u.selectionSet) refresh(u.state);
    }
  };
}
