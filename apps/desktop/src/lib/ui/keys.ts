// A key press a field acts on itself is marked handled (its default action
// prevented): the page's shortcuts pass over handled presses, so Ctrl+Enter in
// the commit box commits without also sending the open request.

// Ctrl or Cmd is held: with Enter, the page's send unless a field takes it.
export const commandKey = (e: KeyboardEvent): boolean => e.ctrlKey || e.metaKey;

// Runs `run` on Enter and marks the press handled. `command`: "only" acts on
// Ctrl/Cmd+Enter alone (a text area's own Enter is a new line); "never" leaves
// Ctrl/Cmd+Enter to the page (a row or tab that Enter opens); "any" takes both.
export function onEnter(
  run: () => unknown,
  { command = 'any' }: { command?: 'any' | 'only' | 'never' } = {}
): (e: KeyboardEvent) => void {
  return (e) => {
    if (e.key !== 'Enter' || (command === 'only' && !commandKey(e)) || (command === 'never' && commandKey(e))) return;
    e.preventDefault();
    run();
  };
}

// Runs `run` on Enter or Space (a row or item that either opens) and marks the
// press handled; with Ctrl or Cmd held the press stays the page's.
export function onActivate(run: () => unknown): (e: KeyboardEvent) => void {
  return (e) => {
    if ((e.key !== 'Enter' && e.key !== ' ') || commandKey(e)) return;
    e.preventDefault();
    run();
  };
}
