// A transport for unit tests: every call is recorded, and a call answers what
// the test set for its name (null when nothing is set), a tick later.
//   vi.mock('$lib/transport', () => import('$lib/testing/scriptedTransport'));
export const calls: [string, Record<string, unknown>][] = [];
export const answers = new Map<string, (args: Record<string, unknown>) => unknown>();

export function transport() {
  return {
    kind: 'loopback' as const,
    invoke: (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      const a = answers.get(name);
      return a ? Promise.resolve().then(() => a(args)) : Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => {})
  };
}
