import { describe, expect, it } from 'vitest';
import { placeMenu } from './menu';

describe('menu placement', () => {
  it.each([
    // [x, y, menu w, menu h, window w, window h] → position
    [[100, 100, 200, 150, 1000, 800], { x: 100, y: 100 }],
    [[980, 100, 200, 150, 1000, 800], { x: 792, y: 100 }], // 20 px from the right edge
    [[100, 700, 200, 150, 1000, 800], { x: 100, y: 642 }], // shifted up
    [[100, 300, 200, 900, 1000, 800], { x: 100, y: 8 }], // taller than the window: 8 px from the top
    [[-50, -50, 200, 150, 1000, 800], { x: 8, y: 8 }]
  ] as const)('%j → %j', (args, at) => {
    expect(placeMenu(...args)).toEqual(at);
  });
});
