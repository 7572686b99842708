// Every line the interface writes to the debug log passes through here first, so that the
// engine password, authorization headers and provider keys never reach the file.
const KEY_PREFIX = /\b(sk|pk|rk|ghp|gho|ghs|github_pat|xoxb|xoxp|xapp|glpat|hf)[-_][A-Za-z0-9_-]{6,}/g;
const CREDENTIAL = /\b(Bearer|Basic)\s+[A-Za-z0-9+/=._~-]{12,}/g;
const LONG_RUN = /[A-Za-z0-9_-]{40,}/g;
const LIMIT = 300;

export function redactForLog(text: string): string {
  const out = text
    .replace(KEY_PREFIX, (_m, prefix: string) => `${prefix}-***`)
    .replace(CREDENTIAL, (_m, word: string) => `${word} ***`)
    .replace(LONG_RUN, '***');
  return out.length > LIMIT ? `${out.slice(0, LIMIT)}…` : out;
}

// Removes one exact secret (the engine password, its base64 form) wherever it appears,
// even when it is too short for the patterns above.
export function withoutSecrets(text: string, secrets: readonly string[]): string {
  let out = text;
  for (const secret of secrets) if (secret) out = out.split(secret).join('***');
  return out;
}
