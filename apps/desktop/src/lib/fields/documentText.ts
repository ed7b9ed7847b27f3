// The text of a code editor's document, kept up to date change by change.
//
// A long document's text is held as pieces of at most PIECE characters and
// given out as their concatenation, which the engine keeps as a string of
// those pieces until someone reads its characters. A change rebuilds only the
// pieces it touches, so a key press in a long document copies one piece, not
// the whole text (the document's own lines joined anew would give a string of
// as many pieces as lines, and any reader of one pays for joining it whole).
import type { ChangeSet, EditorState, Text } from '@codemirror/state';

export interface DocumentUpdate {
  startState: EditorState;
  state: EditorState;
  changes: ChangeSet;
}

const PIECE = 16384;

function split(text: string, out: string[] = []): string[] {
  for (let at = 0; at < text.length; at += PIECE) out.push(text.slice(at, at + PIECE));
  return out;
}

const joined = (pieces: string[]) => pieces.reduce((a, p) => a + p, '');

// The last text given out and whether it is blank (whitespace only), so that
// asking about it reads its pieces instead of the whole text.
let lastText: string | null = null;
let lastBlank = false;

// Whether a text is blank, as `text.trim() === ''`.
export function isBlankText(text: string): boolean {
  return lastText !== null && text === lastText ? lastBlank : text.trim() === '';
}

// The text after each change of the document, from the text before it and
// the change. The text the editor starts with is its document's text when it
// holds no carriage return (the document splits lines at those too and joins
// them with line feeds); otherwise, and after a change not given here, the
// document is read whole once.
export function documentText(initial: string): (u: DocumentUpdate) => string {
  let pieces: string[] | null = initial.includes('\r') ? null : split(initial);
  let doc: Text | null = null;
  return (u) => {
    const before = u.startState.doc;
    if (pieces === null || (doc !== null ? doc !== before : joinedLength(pieces) !== before.length))
      pieces = split(before.toString());
    const old = pieces;
    const out: string[] = [];
    // The text before the change from `pos` to `to` as whole pieces where it can.
    let i = 0; // the piece holding `pos`
    let start = 0; // where piece i starts
    let pos = 0;
    const copy = (to: number) => {
      while (pos < to) {
        const piece = old[i];
        const end = start + piece.length;
        if (pos === start && end <= to) out.push(piece);
        else out.push(piece.slice(pos - start, Math.min(end, to) - start));
        pos = Math.min(end, to);
        if (pos === end) {
          start = end;
          i++;
        }
      }
    };
    const drop = (to: number) => {
      while (i < old.length && start + old[i].length <= to) start += old[i++].length;
      pos = to;
    };
    u.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      copy(fromA);
      drop(toA);
      split(inserted.toString(), out);
    });
    copy(joinedLength(old));
    pieces = merged(out);
    doc = u.state.doc;
    const text = joined(pieces);
    lastText = text;
    lastBlank = pieces.every((p) => p.trim() === '');
    return text;
  };
}

const joinedLength = (pieces: string[]) => pieces.reduce((n, p) => n + p.length, 0);

// Short neighbours joined into one piece, so that the pieces stay few.
function merged(pieces: string[]): string[] {
  const out: string[] = [];
  for (const p of pieces) {
    if (p === '') continue;
    const last = out.length - 1;
    if (last >= 0 && out[last].length + p.length <= PIECE) out[last] = out[last] + p;
    else out.push(p);
  }
  return out;
}
