// The question that lets scripts read secrets, and its confirmation phrase.

export const SECRETS_PHRASE = 'I understand the risks';

export function secretsQuestion(): string {
  return (
    "By default your stored secrets are hidden from pre/post-request and ƒx scripts. Enable this and any script you've " +
    'allowed to run can read every resolved secret value and send it anywhere. Only do this if you trust every script ' +
    `in this workspace. Type "${SECRETS_PHRASE}" to confirm.`
  );
}

export function phraseMatches(text: string): boolean {
  return text.trim().toLowerCase() === SECRETS_PHRASE.toLowerCase();
}
