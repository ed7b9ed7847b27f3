// How the History section lays out the run history: consecutive entries of one
// local day form a group labelled "Today", "Yesterday" or the date; each row
// shows the time of day, the status in its class and a tooltip.
export interface HistoryStamp {
  ts: number;
}

export interface HistoryGroup<T extends HistoryStamp> {
  label: string;
  entries: T[];
}

const DAY_MS = 86_400_000;

function midnight(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// The label of the local day of `ts` (seconds) seen from `now`. Days of 23 or
// 25 hours still count as one: the difference of midnights is rounded.
export function dayLabel(ts: number, now: Date, locale?: string): string {
  const day = new Date(ts * 1000);
  const d = Math.round((midnight(now) - midnight(day)) / DAY_MS);
  if (d === 0) return 'Today';
  if (d === 1) return 'Yesterday';
  const options: Intl.DateTimeFormatOptions = { day: '2-digit', month: 'short' };
  if (day.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return day.toLocaleDateString(locale, options);
}

// Groups the list in its order (newest first): a new group starts whenever the
// local day changes.
export function groupHistory<T extends HistoryStamp>(entries: T[], now: Date, locale?: string): HistoryGroup<T>[] {
  const groups: HistoryGroup<T>[] = [];
  let lastDay: number | null = null;
  for (const entry of entries) {
    const day = midnight(new Date(entry.ts * 1000));
    if (lastDay === day && groups.length > 0) groups[groups.length - 1].entries.push(entry);
    else groups.push({ label: dayLabel(entry.ts, now, locale), entries: [entry] });
    lastDay = day;
  }
  return groups;
}

export function timeOfDay(ts: number, locale?: string): string {
  return new Date(ts * 1000).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', hour12: false });
}

export function entryTooltip(entry: { ts: number; url: string }, locale?: string): string {
  const when = new Date(entry.ts * 1000).toLocaleString(locale, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: false,
    timeZoneName: 'short'
  });
  return `${entry.url}\n${when}`;
}

export function statusText(status: number): string {
  return status === 0 ? '—' : String(status);
}

// One identity per ts and url: two sends of one address in the same second are one entry.
export function historyKey(entry: { ts: number; url: string }): string {
  return `${entry.ts}:${entry.url}`;
}
