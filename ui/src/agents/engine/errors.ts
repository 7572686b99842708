// The engine's errors as the interface shows them: the error type of every failed request,
// the reader that finds the useful line in an engine or provider answer, and the
// explanations appended to the errors people run into most.

export class ApiError extends Error {
  readonly status: number;
  constructor(operation: string, status: number, engineMessage?: string) {
    super(`${operation} (${status}${engineMessage ? `: ${engineMessage}` : ''})`);
    this.name = 'ApiError';
    this.status = status;
  }
}

const DATA_URI = /data:([\w.+/-]+);base64,[A-Za-z0-9+/=]+/g;
const PROVIDER_HTTP = /^provider request failed with http \d{3}$/i;

function firstLine(text: unknown): string {
  if (typeof text !== 'string') return '';
  for (const line of text.split('\n')) {
    const trimmed = line.trim();
    if (trimmed && trimmed !== 'OK') return trimmed;
  }
  return '';
}

function shorten(text: string): string {
  const out = text.replace(DATA_URI, 'data:$1;base64,…');
  return out.length > 1000 ? out.slice(0, 1000) : out;
}

function record(value: unknown): Record<string, unknown> | null {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

// The message an answer body carries: `error.message`, `error`, `message`,
// `message.detail` or `detail`, or the first `msg` of a list.
export function bodyMessage(body: unknown): string {
  let parsed = body;
  if (typeof body === 'string') {
    try {
      parsed = JSON.parse(body);
    } catch {
      return shorten(firstLine(body));
    }
  }
  const root = record(parsed);
  if (!root) return '';
  const error = record(root.error);
  const message = record(root.message);
  const detail = root.detail;
  const candidates: unknown[] = [error?.message, root.error, root.message, message?.detail, detail];
  if (Array.isArray(detail)) candidates.push(record(detail[0])?.msg);
  for (const candidate of candidates) {
    const line = firstLine(candidate);
    if (line) return shorten(line);
  }
  return '';
}

// The text of an engine error object (`data.message` or `message`), falling back to the
// answer body when the engine only says "OK" or that the provider failed with a status.
export function engineErrorText(error: unknown, status?: number, body?: unknown): string {
  const e = record(error);
  if (e?.type === 'aborted' || e?.name === 'MessageAbortedError') return 'The operation was aborted.';
  const own = firstLine(record(e?.data)?.message) || firstLine(e?.message);
  const weak = !own || own === 'OK' || PROVIDER_HTTP.test(own);
  if (weak && status !== undefined && status >= 400 && status <= 599) {
    return bodyMessage(body) || `Request failed (HTTP ${status}).`;
  }
  // The engine folds a provider's answer into its message as "... HTTP 400: <body>"; the
  // provider's own sentence is the useful part.
  const folded = /^provider request failed with http (\d{3}): (.*)$/is.exec(own);
  if (folded) return bodyMessage(folded[2]) || `Request failed (HTTP ${folded[1]}).`;
  return shorten(own);
}

export interface RetryAction {
  reason?: string;
  provider?: string;
}

function providerName(provider: string | undefined): string {
  if (provider === 'opencode') return "OpenCode Zen, the runtime's built-in provider";
  return provider || 'the provider';
}

// True when an error says the stored history no longer has the shape the model needs;
// the conversation store then starts its history repair.
export function needsHistoryRepair(text: string): boolean {
  return /do(es)? not match the ModelMessage\[\] schema/.test(text);
}

export function explainRuntimeError(text: string, action?: RetryAction | null): string {
  const lower = text.toLowerCase();
  let reason = action?.reason;
  let provider = action?.provider;
  if (lower.includes('free usage exceeded, subscribe to go')) {
    reason = 'free_tier_limit';
    provider = 'opencode';
  } else if (lower.includes('usage limit reached')) {
    reason = 'account_rate_limit';
  }
  if (reason === 'free_tier_limit') {
    return `${text} — the free allowance of ${providerName(provider)} is spent for this account; this is not a quota in this app. Pick a model from a provider you have your own key for in Settings → Models, or add credits.`;
  }
  if (reason === 'account_rate_limit') {
    return `${text} — until it resets, pick a model from another provider in Settings → Models.`;
  }
  if (lower.includes('model not found')) return `${text} Pick an available model in Settings → Models.`;
  if (/^request blocked\.?$/i.test(text.trim())) {
    return `${text} The provider's content filter rejected this conversation, not just your last message — every retry resends the same history, so it will keep failing. Edit or delete the recent messages, start a new session, or switch to another model or provider.`;
  }
  if (needsHistoryRepair(text)) {
    return `${text} One stored message in this session no longer has the shape the model requires, and every retry resends it — so retrying cannot work.`;
  }
  if (lower.startsWith('cannot connect to api')) {
    return `${text} The request did not reach the provider — check your network, VPN or proxy. The runtime already retried a few times before reporting this.`;
  }
  return text;
}

// Sentences of requests the engine never answered (it timed out or could not be reached).
// They are true while the engine is starting or away and false once it answers, so the
// conversation store withdraws them when the engine is ready again.
const unreachableTexts = new Set<string>();

export function unreachable(message: string): Error {
  unreachableTexts.add(message);
  return new Error(message);
}

export function isUnreachableText(text: string | null | undefined): boolean {
  return !!text && unreachableTexts.has(text);
}
