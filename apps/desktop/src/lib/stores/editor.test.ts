import { describe, expect, it } from 'vitest';
import { blankSnapshot, canonicalParts, canonicalText, sameParts, type TabSnapshot } from './editor.svelte';

const raw = (content: string, over: Partial<TabSnapshot> = {}): TabSnapshot => ({
  ...blankSnapshot(),
  bodyKind: 'raw',
  rawContent: content,
  ...over
});

describe('the canonical text in parts', () => {
  // Pairs of requests: the parts agree exactly when the whole texts do.
  const cases: [string, TabSnapshot, TabSnapshot][] = [
    ['the same raw body', raw('{"a": 1}'), raw('{"a": 1}')],
    ['raw bodies one character apart', raw('{"a": 1}'), raw('{"a": 2}')],
    ['a raw body and an empty one', raw('x'), raw('')],
    ['a quote in the body', raw('"'), raw('\\"')],
    ['raw against no body, both empty', raw(''), { ...blankSnapshot(), bodyKind: 'none' }],
    ['no body, with raw text left in the field', { ...blankSnapshot(), rawContent: 'left' }, { ...blankSnapshot(), rawContent: '' }],
    ['the same body, another name', raw('b', { requestName: 'one' }), raw('b', { requestName: 'two' })],
    ['the same body, another content type', raw('b', { rawContentType: 'text/plain' }), raw('b')],
    ['a body text that looks like the rest', raw('","contentType":"x'), raw('', { rawContentType: 'x' })],
    ['a GraphQL query', { ...blankSnapshot(), bodyKind: 'graphql', gqlQuery: 'q' }, { ...blankSnapshot(), bodyKind: 'graphql', gqlQuery: 'r' }]
  ];
  it.each(cases)('%s', (_name, a, b) => {
    expect(sameParts(canonicalParts(a), canonicalParts(b))).toBe(canonicalText(a) === canonicalText(b));
    expect(sameParts(canonicalParts(a), canonicalParts(a))).toBe(true);
  });
});
