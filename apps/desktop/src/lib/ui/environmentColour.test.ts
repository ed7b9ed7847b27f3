import { describe, expect, it } from 'vitest';
import { environmentColour, paletteColour } from './environmentColour';

describe('environment colour', () => {
  it.each([
    ['abc', '#9ec1ff'], // h = 96354, entry 2
    ['', '#8fe3b0']
  ])('id %j gives %s', (id, colour) => {
    expect(environmentColour({ id, color: '' })).toBe(colour);
  });

  it('wraps the hash modulo 2^32', () => {
    // Reference computed with exact integer arithmetic.
    const id = 'production-eu-west-1';
    let h = 0n;
    for (const c of id) h = (h * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n;
    expect(paletteColour(id)).toBe(['#8fe3b0', '#ffd98a', '#9ec1ff', '#d3b1ff', '#ff9fa3', '#9fe0e6', '#ffc09f', '#b0e08f'][Number(h % 8n)]);
  });

  it('keeps its own colour, trimmed, and ignores one of only spaces', () => {
    expect(environmentColour({ id: 'abc', color: ' #123456 ' })).toBe('#123456');
    expect(environmentColour({ id: 'abc', color: '   ' })).toBe('#9ec1ff');
    expect(environmentColour({ id: 'abc' })).toBe('#9ec1ff');
  });
});
