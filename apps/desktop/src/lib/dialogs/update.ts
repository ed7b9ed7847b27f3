// The update dialog's arithmetic: the downloaded share and its text.

const MIB = 1048576;

export function percentage(done: number, total: number | null): number | null {
  if (total == null || total <= 0) return null;
  return Math.min(100, Math.round((done / total) * 100));
}

export function downloadText(done: number, total: number | null): string {
  const pct = percentage(done, total);
  if (pct == null) return 'Downloading…';
  const mb = (n: number) => (n / MIB).toFixed(1);
  return `Downloading… ${pct}% (${mb(done)} / ${mb(total as number)} MB)`;
}
