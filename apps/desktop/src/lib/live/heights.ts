// The heights of a list's rows and their running sums, for a list that shows
// only the rows on screen: adding a row, changing one height, the offset of a
// row and the row at an offset each cost O(log n) (a Fenwick tree).
export class HeightIndex {
  private heights: number[] = [];
  private tree: number[] = [0]; // 1-based: tree[i] sums heights (i - lowbit(i), i]
  private sum = 0;

  get length(): number {
    return this.heights.length;
  }

  get total(): number {
    return this.sum;
  }

  height(i: number): number {
    return this.heights[i];
  }

  push(height: number): void {
    this.heights.push(height);
    const n = this.heights.length;
    // tree[n] covers (n - lowbit(n), n]: the new height and the sum of the rows
    // it covers before it.
    const from = n - (n & -n);
    this.tree.push(height + this.prefix(n - 1) - this.prefix(from));
    this.sum += height;
  }

  set(i: number, height: number): void {
    const delta = height - this.heights[i];
    if (delta === 0) return;
    this.heights[i] = height;
    this.sum += delta;
    for (let k = i + 1; k < this.tree.length; k += k & -k) this.tree[k] += delta;
  }

  // Starts again from these heights.
  reset(heights: number[] = []): void {
    this.heights = [];
    this.tree = [0];
    this.sum = 0;
    for (const h of heights) this.push(h);
  }

  // The rows' heights as a list (for a rebuild after a row is inserted).
  list(): number[] {
    return this.heights.slice();
  }

  // The sum of the heights of rows 0 .. i-1: where row i starts.
  offset(i: number): number {
    return this.prefix(Math.max(0, Math.min(i, this.heights.length)));
  }

  // The row that covers offset `y` (the first or last row beyond either end).
  indexAt(y: number): number {
    const n = this.heights.length;
    if (n === 0 || y <= 0) return 0;
    let pos = 0;
    let rest = y;
    for (let step = 1 << Math.floor(Math.log2(n)); step > 0; step >>= 1) {
      const next = pos + step;
      if (next <= n && this.tree[next] <= rest) {
        pos = next;
        rest -= this.tree[next];
      }
    }
    return Math.min(pos, n - 1);
  }

  private prefix(n: number): number {
    let s = 0;
    for (let k = n; k > 0; k -= k & -k) s += this.tree[k];
    return s;
  }
}
