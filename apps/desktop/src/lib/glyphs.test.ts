// Symbols are drawn with the interface's icon set: a font's emoji or full-width
// forms show as empty boxes where the machine's fonts lack them. Only an
// accessible name may hold one.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '..');

// What a machine with only the DejaVu fonts cannot draw: emoji and pictographs,
// the emoji form, full-width forms, enclosed letters and digits, the search sign
// and the supplemental arrows; and the bars that drew the dock switch.
const SYMBOL = /[\u{1F000}-\u{1FAFF}\u{FE0F}\u{FF00}-\u{FFEF}\u{2460}-\u{24FF}\u{25AD}-\u{25AF}\u{2315}\u{2900}-\u{297F}]/u;

// Texts kept as they are, by file.
const KEPT: Record<string, string[]> = {
  'routes/+page.svelte': ['aria-label="＋"']
};

function sources(dir: string, out: string[] = []): string[] {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) sources(path, out);
    else if (/\.(svelte|ts|html|css)$/.test(entry.name) && !entry.name.endsWith('.test.ts')) out.push(path);
  }
  return out;
}

// The code without its comments (HTML, block and line comments), lines kept.
const blank = (comment: string) => comment.replace(/[^\n]/g, '');
const uncommented = (text: string) =>
  text
    .replace(/<!--[\s\S]*?-->/g, blank)
    .replace(/\/\*[\s\S]*?\*\//g, blank)
    .replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');

describe('symbols', () => {
  it('are icons, not glyphs of a font', () => {
    const found: string[] = [];
    for (const file of sources(SRC)) {
      const name = relative(SRC, file).replace(/\\/g, '/');
      let text = uncommented(readFileSync(file, 'utf8'));
      for (const kept of KEPT[name] ?? []) text = text.split(kept).join('');
      text.split('\n').forEach((line, i) => {
        const m = line.match(SYMBOL);
        if (m) found.push(`${name}:${i + 1}: ${m[0]} in ${line.trim()}`);
      });
    }
    expect(found).toEqual([]);
  });
});
