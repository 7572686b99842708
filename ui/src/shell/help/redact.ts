// Error texts go to the help agent as part of the application state; anything that looks
// like a credential is hidden first, and the text is bounded.
export const REDACTED_LIMIT = 300;

export function redactError(text: string): string {
  const hidden = text
    .replace(/\bBearer\s+\S+/g, 'Bearer [hidden]')
    .replace(/(token|key|secret|password|pwd)(\s*[:=]\s*)[^\s,;]+/gi, '$1$2[hidden]')
    .replace(/\b(?:sk|pk|rk|ghp|gho|AIza|xox[abp])[A-Za-z0-9_-]{8,}/g, '[hidden]')
    .replace(/\beyJ[A-Za-z0-9_.-]{20,}/g, '[hidden]')
    .replace(/[A-Za-z0-9_-]{21,}/g, (word) => (/\d.*[A-Za-z]/.test(word) ? '[hidden]' : word));
  return hidden.length > REDACTED_LIMIT ? hidden.slice(0, REDACTED_LIMIT) : hidden;
}
