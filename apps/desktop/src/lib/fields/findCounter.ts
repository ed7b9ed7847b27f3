// The find panel's match counter: counts matches up to a limit and tells the
// position of the one under the main selection.

export const COUNT_LIMIT = 999;
export const COUNT_MAX_DOC = 1000000;

export interface Range {
  from: number;
  to: number;
}

export interface Counter {
  text: string;
  none: boolean;
}

export const EMPTY_COUNTER: Counter = { text: '', none: false };

export function countMatches(matches: Iterable<Range>, selection: Range): Counter {
  let count = 0;
  let current = 0;
  for (const m of matches) {
    count++;
    if (m.from === selection.from && m.to === selection.to) current = count;
    if (count >= COUNT_LIMIT) break;
  }
  if (count === 0) return { text: 'No results', none: true };
  const total = count >= COUNT_LIMIT ? `${COUNT_LIMIT}+` : String(count);
  return { text: current > 0 ? `${current} of ${total}` : `${total} found`, none: false };
}
