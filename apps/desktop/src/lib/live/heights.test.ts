import { describe, expect, it } from 'vitest';
import { HeightIndex } from './heights';
import { LogLines } from './lines.svelte';

// The same answers computed the plain way.
const offsetOf = (hs: number[], i: number) => hs.slice(0, i).reduce((a, b) => a + b, 0);
function rowAt(hs: number[], y: number) {
  if (hs.length === 0 || y <= 0) return 0;
  let acc = 0;
  for (let i = 0; i < hs.length; i++) {
    acc += hs[i];
    if (acc > y) return i;
  }
  return hs.length - 1;
}

describe('row heights', () => {
  it('gives the offsets and the row at an offset as a plain sum would, through pushes, changes and a reset', () => {
    let seed = 7;
    const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    const index = new HeightIndex();
    const plain: number[] = [];
    for (let step = 0; step < 600; step++) {
      if (plain.length > 0 && rnd(4) === 0) {
        const i = rnd(plain.length);
        const h = 10 + rnd(60);
        plain[i] = h;
        index.set(i, h);
      } else {
        const h = 10 + rnd(60);
        plain.push(h);
        index.push(h);
      }
      if (step === 300) index.reset(plain);
      if (step % 37 === 0 || step === 599) {
        expect(index.length).toBe(plain.length);
        expect(index.total).toBe(offsetOf(plain, plain.length));
        for (let i = 0; i <= plain.length; i += 1 + rnd(9)) expect(index.offset(i)).toBe(offsetOf(plain, i));
        const total = index.total;
        for (const y of [-5, 0, 1, 9, 10, 11, total / 3, total / 2, total - 1, total, total + 50])
          expect(index.indexAt(y)).toBe(rowAt(plain, y));
      }
    }
  });

  it('starts empty and answers for an empty list', () => {
    const index = new HeightIndex();
    expect([index.length, index.total, index.offset(3), index.indexAt(100)]).toEqual([0, 0, 0, 0]);
  });
});

describe('log lines', () => {
  it('keep every line in one list that grows in place, with a place for an insert', () => {
    const log = new LogLines<number>();
    const list = log.all;
    for (let i = 0; i < 20000; i++) log.push(i);
    expect(log.all).toBe(list); // no copy per line
    expect(log.length).toBe(20000);
    expect(log.all[0]).toBe(0);
    expect(log.all[19999]).toBe(19999);
    const shape = log.shape;
    log.insert(19999, -1);
    expect(log.all.slice(-3)).toEqual([19998, -1, 19999]);
    expect(log.shape).toBe(shape + 1);
    log.insert(log.length, -2); // at the end: an append
    expect(log.shape).toBe(shape + 1);
    log.clear();
    expect(log.length).toBe(0);
  });
});
