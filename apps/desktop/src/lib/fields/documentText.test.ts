import { describe, expect, it } from 'vitest';
import { EditorState, type TransactionSpec } from '@codemirror/state';
import { documentText, isBlankText } from './documentText';

// Each edit applied in turn; the text given after each is the document's, and
// its blankness is the text's.
function follow(initial: string, edits: TransactionSpec[]) {
  let state = EditorState.create({ doc: initial });
  const text = documentText(initial);
  for (const edit of edits) {
    const tr = state.update(edit);
    const got = text({ startState: state, state: tr.state, changes: tr.changes });
    state = tr.state;
    expect(got).toBe(state.doc.toString());
    expect(isBlankText(got)).toBe(got.trim() === '');
  }
  return state;
}

const long = Array.from({ length: 4000 }, (_, i) => `  {"id": ${i}, "name": "item ${i}"},`).join('\n');

describe('documentText', () => {
  const cases: [string, string, TransactionSpec[]][] = [
    ['typing at the end of a line', '[\n  1\n]\n', [{ changes: { from: 5, insert: 'x' } }, { changes: { from: 6, insert: 'y' } }]],
    ['deleting and replacing', 'abc\ndef', [{ changes: { from: 1, to: 2 } }, { changes: { from: 0, to: 6, insert: 'Z' } }]],
    ['a line break and lines pasted', 'ab', [{ changes: { from: 1, insert: '\n' } }, { changes: { from: 0, insert: 'one\ntwo\n' } }]],
    ['several changes at once', 'a b c d', [{ changes: [{ from: 0, to: 1, insert: 'AA' }, { from: 4, insert: '\n' }, { from: 6, to: 7 }] }]],
    ['into an empty document', '', [{ changes: { from: 0, insert: '{}' } }]],
    ['carriage returns in the first text', 'a\r\nb\rc', [{ changes: { from: 1, insert: 'x' } }]],
    ['text outside the basic plane', '😀\n', [{ changes: { from: 2, insert: 'é😀' } }]],
    ['blank, then not, then blank again', '  \n ', [{ changes: { from: 1, insert: 'x' } }, { changes: { from: 1, to: 2 } }, { changes: { from: 0, to: 4, insert: '\t' } }]],
    [
      'a long document: typing, across pieces, everything',
      long,
      [
        { changes: { from: 20000, insert: 'x' } },
        { changes: { from: 20001, insert: 'y' } },
        { changes: { from: 20001, to: 20002 } },
        { changes: { from: 16380, to: 16390, insert: 'across' } },
        { changes: [{ from: 0, insert: '[' }, { from: 40000, to: 90000 }, { from: long.length - 10, insert: long.slice(0, 50000) }] },
        { changes: { from: 0, to: 70000, insert: '   ' } }
      ]
    ]
  ];
  it.each(cases)('%s', (_name, initial, edits) => {
    follow(initial, edits);
  });

  it('follows many edits of a long document anywhere in it', () => {
    let seed = 7;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    const edits: TransactionSpec[] = [];
    let length = long.length;
    for (let k = 0; k < 300; k++) {
      const from = rand(length + 1);
      const to = Math.min(length, from + (rand(3) === 0 ? rand(40000) : rand(3)));
      const insert = rand(2) === 0 ? '' : 'ab\ncd'.slice(0, 1 + rand(5));
      edits.push({ changes: { from, to, insert } });
      length += insert.length - (to - from);
    }
    follow(long, edits);
  });

  it('reads the document again when a change it did not see came between', () => {
    let state = EditorState.create({ doc: 'abc' });
    const text = documentText('abc');
    let tr = state.update({ changes: { from: 3, insert: 'd' } });
    expect(text({ startState: state, state: tr.state, changes: tr.changes })).toBe('abcd');
    state = tr.state.update({ changes: { from: 0, insert: 'unseen ' } }).state;
    tr = state.update({ changes: { from: 0, insert: '>' } });
    expect(text({ startState: state, state: tr.state, changes: tr.changes })).toBe('>unseen abcd');
  });

  it('tells blank texts it did not give out by reading them', () => {
    expect(isBlankText(' \n\t')).toBe(true);
    expect(isBlankText(' x ')).toBe(false);
    expect(isBlankText('')).toBe(true);
  });
});
