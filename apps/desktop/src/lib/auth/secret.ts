// The states of one secret-capable field: whether its value is written into the
// workspace file as typed or kept in the core's vault, and the look-up of a
// stored secret when the user reveals or copies it.
import { copyText, getSecret } from '$lib/api';
import { hasTemplate } from '$lib/defaults';

export interface SecretState {
  value: string;
  secret?: boolean;
  reference?: string;
  toggleable?: boolean;
  vaulted?: boolean;
}

export interface SecretView {
  stored: boolean;
  variable: boolean;
  effectiveSecret: boolean;
  keptInVault: boolean;
  masked: boolean;
  cleartextWarning: boolean;
}

export function secretView(s: SecretState): SecretView {
  const stored = s.value === '' && !!s.reference;
  const variable = hasTemplate(s.value);
  const effectiveSecret = s.secret ?? stored;
  const keptInVault = !variable && (!!s.vaulted || (!!s.toggleable && effectiveSecret));
  const masked = !variable && (!s.toggleable || effectiveSecret);
  const cleartextWarning = !stored && !keptInVault && !variable && s.value.trim() !== '';
  return { stored, variable, effectiveSecret, keptInVault, masked, cleartextWarning };
}

// The value when typed, else the vault's text for the reference ("" for none).
export async function lookupSecret(value: string, reference?: string): Promise<string> {
  if (value !== '') return value;
  if (!reference) return '';
  return (await getSecret(reference)) ?? '';
}

export async function copySecret(value: string, reference?: string): Promise<void> {
  await copyText(await lookupSecret(value, reference));
}

export const STORED_PLACEHOLDER = '•••••• (stored encrypted)';
export const CLEARTEXT_TITLE =
  'Saved as cleartext in the workspace file — use a {{secret-variable}} or mark the field secret (lock) to keep it out of version control';

export function lockTitle(v: SecretView): string {
  if (v.effectiveSecret && v.variable)
    return 'Variable reference — saved into the workspace file as typed, not encrypted. The secret setting is kept for when this is replaced by a literal value.';
  if (v.effectiveSecret) return 'Secret — stored encrypted on this device, never in workspace files. Click to store as a plain value.';
  return 'Plain value — saved into the workspace file as typed. Click to store encrypted as a secret.';
}
