// The question asked before scripts run for the first time, and the asking.
import { trustScripts, untrustedScripts } from '$lib/api';
import { ask } from '$lib/stores/page.svelte';

export const REASONS = {
  send: "You're about to send a request that runs scripts.",
  connection: "You're about to open a connection that runs ƒx value scripts.",
  message: "You're about to send a message that runs ƒx value scripts.",
  stream: "You're about to open a stream that runs ƒx value scripts.",
  copy: "You're about to copy a request whose ƒx value scripts run to resolve it."
} as const;

export function consentQuestion(n: number, reason: string): { title: string; message: string } {
  const one = n === 1;
  const them = one ? 'it' : 'them';
  return {
    title: one ? 'Enable this script?' : `Enable ${n} scripts?`,
    message:
      `${reason}\n\n` +
      `${one ? 'This script has' : 'These scripts have'} not been enabled. Scripts run automatically and can shape the ` +
      `outgoing request (and, if you've allowed secret access, read your resolved secrets). Review ${them} in the ` +
      `Pre-/Post-script tabs and ƒx values first — if you don't recognise or trust ${them}, cancel and delete ${them}. ` +
      `Better safe than sorry.`
  };
}

// Consent for the given script texts: true when every one is trusted or the user enables them.
export async function consent(texts: string[], reason: string): Promise<boolean> {
  const scripts = texts.filter((t) => t.trim() !== '');
  if (scripts.length === 0) return true;
  let untrusted: string[];
  try {
    untrusted = await untrustedScripts(scripts);
  } catch {
    untrusted = scripts;
  }
  if (untrusted.length === 0) return true;
  const q = consentQuestion(untrusted.length, reason);
  return new Promise<boolean>((resolve) =>
    ask({
      title: q.title,
      message: q.message,
      confirmLabel: 'Enable & run',
      confirmOnly: true,
      danger: true,
      run: async () => {
        await trustScripts(untrusted).catch(() => {});
        resolve(true);
      },
      onCancel: () => resolve(false)
    })
  );
}
