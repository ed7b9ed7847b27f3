// A live log's lines: kept in one list that grows in place (no copy per line),
// with a version that tells views a line came, went in or the log was emptied.
export class LogLines<L> {
  private items: L[] = [];
  private version = $state(0);
  // Bumped when lines were inserted or removed other than at the end, so that
  // a view keyed on row positions starts again.
  private reshaped = $state(0);

  // Every line, in order (the same list each time: read it, do not keep it).
  get all(): readonly L[] {
    void this.version;
    return this.items;
  }

  get length(): number {
    void this.version;
    return this.items.length;
  }

  get shape(): number {
    return this.reshaped;
  }

  push(line: L): void {
    this.items.push(line);
    this.version++;
  }

  insert(at: number, line: L): void {
    if (at >= this.items.length) return this.push(line);
    this.items.splice(at, 0, line);
    this.reshaped++;
    this.version++;
  }

  clear(): void {
    this.items = [];
    this.reshaped++;
    this.version++;
  }
}
