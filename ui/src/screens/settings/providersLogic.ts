// The rules of "Add a provider": finding a provider of the engine's catalogue from what the
// person typed, the key field's placeholder, when "Save" may run, and the OAuth sign-in
// that ends by the engine's callback, by the provider turning up connected, or after a
// time limit.
import { isUnreachableText } from '../../agents/engine/errors';
import { validBedrockRegion } from './settingsLogic';

export interface CatalogueProvider {
  id: string;
  name: string;
  env: string[];
}

export const BEDROCK = 'amazon-bedrock';

// The provider the typed text names: by id first, then by name, ignoring case; nothing
// for a blank text.
export function matchProvider(text: string, catalogue: readonly CatalogueProvider[]): CatalogueProvider | null {
  const wanted = text.trim().toLowerCase();
  if (!wanted) return null;
  return catalogue.find((p) => p.id.toLowerCase() === wanted) ?? catalogue.find((p) => p.name.toLowerCase() === wanted) ?? null;
}

// "Anthropic API key (ANTHROPIC_API_KEY)": the name, and the first variable the engine
// would read the key from when it has one.
export function keyPlaceholder(p: CatalogueProvider): string {
  return p.env.length ? `${p.name} API key (${p.env[0]})` : `${p.name} API key`;
}

// A key is needed, and for Bedrock a region of the right shape.
export function canSaveKey(providerId: string, key: string, region: string): boolean {
  if (!key.trim()) return false;
  return providerId !== BEDROCK || validBedrockRegion(region);
}

// A failure of the request itself (the engine could not be reached), as against an answer
// that refused: only that is worth another try.
export function isNetworkFailure(error: unknown): boolean {
  return error instanceof TypeError || (error instanceof Error && isUnreachableText(error.message));
}

export const SIGN_IN_LIMIT_MS = 300_000;
export const CATALOGUE_CHECK_MS = 2_000;
export const RETRY_MS = 500;

export type SignInWinner = 'callback' | 'catalogue';

export interface SignInRace {
  // One wait for the engine's answer on the attempt; ends when the attempt is done.
  callback(signal: AbortSignal): Promise<void>;
  // Whether the provider is connected in the engine's catalogue now.
  connected(): Promise<boolean>;
  // A provider already connected at the start cannot prove a new sign-in by the catalogue.
  connectedAtStart: boolean;
  // Cancelling (or a newer sign-in) aborts the race.
  signal: AbortSignal;
  limitMs?: number;
  checkMs?: number;
  retryMs?: number;
}

export class SignInTimeout extends Error {
  constructor(seconds: number) {
    super(`no sign-in within ${seconds} s`);
    this.name = 'SignInTimeout';
  }
}

export class SignInAbandoned extends Error {
  constructor() {
    super('the sign-in was abandoned');
    this.name = 'SignInAbandoned';
  }
}

// Runs the two waits side by side: repeated callbacks (a network failure waits and tries
// again, any other failure ends the race with it) and, when the provider was not
// connected at the start, a catalogue check every few seconds. The first to succeed wins;
// the time limit or an abort ends both, and nothing keeps running after the race is over.
export function raceSignIn(race: SignInRace): Promise<SignInWinner> {
  const limitMs = race.limitMs ?? SIGN_IN_LIMIT_MS;
  const checkMs = race.checkMs ?? CATALOGUE_CHECK_MS;
  const retryMs = race.retryMs ?? RETRY_MS;
  const inner = new AbortController();
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const pause = (ms: number) =>
    new Promise<void>((done) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        done();
      }, ms);
      timers.add(timer);
    });

  return new Promise<SignInWinner>((resolve, reject) => {
    let over = false;
    const finish = (outcome: { winner: SignInWinner } | { error: unknown }) => {
      if (over) return;
      over = true;
      for (const t of timers) clearTimeout(t);
      timers.clear();
      race.signal.removeEventListener('abort', onAbort);
      inner.abort();
      if ('winner' in outcome) resolve(outcome.winner);
      else reject(outcome.error);
    };
    const onAbort = () => finish({ error: new SignInAbandoned() });
    if (race.signal.aborted) {
      onAbort();
      return;
    }
    race.signal.addEventListener('abort', onAbort, { once: true });
    const limit = setTimeout(() => finish({ error: new SignInTimeout(Math.round(limitMs / 1000)) }), limitMs);
    timers.add(limit);

    void (async () => {
      while (!over) {
        try {
          await race.callback(inner.signal);
          finish({ winner: 'callback' });
          return;
        } catch (error) {
          if (over) return;
          if (!isNetworkFailure(error)) {
            finish({ error });
            return;
          }
          await pause(retryMs);
        }
      }
    })();

    if (!race.connectedAtStart) {
      void (async () => {
        while (!over) {
          await pause(checkMs);
          if (over) return;
          // A catalogue that cannot be read now is asked again at the next tick.
          const connected = await race.connected().catch(() => false);
          if (connected) finish({ winner: 'catalogue' });
        }
      })();
    }
  });
}

// The reason a sign-in ended, for the toast that already says "Login did not complete":
// the engine client's own sentence of that shape gives only its reason.
export function signInFailureText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  const inner = /^Login did not complete \((.*)\)$/s.exec(text);
  return inner ? inner[1] : text;
}
