// Signing an outside agent's account in. The backend runs the vendor's login and reports
// the sign-in link and the end as events; events can arrive before the login id is known,
// so the first few are kept and replayed for that id. Only a link to one of the vendors'
// own sign-in hosts is ever passed on to be opened.
import { agentAccountLogin, agentAccountLoginCancel, type AccountKind } from '../../bridge/commands';
import { listenEvent } from '../../bridge/events';

export const SIGN_IN_HOSTS = ['claude.ai', 'platform.claude.com', 'console.anthropic.com', 'auth.openai.com', 'auth0.openai.com'];
const EARLY_LIMIT = 32;

// The link as given, when it is an https address on a sign-in host without credentials.
export function signInLink(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username || url.password || !SIGN_IN_HOSTS.includes(url.hostname)) return null;
  return text;
}

export interface SignInHandlers {
  onLink(url: string): void;
  onDone(payload: Record<string, unknown>): void;
}

type Early = { kind: 'link' | 'done'; payload: Record<string, unknown> };

export class AccountSignIn {
  private loginId: string | null = null;
  private early: Early[] = [];
  private offs: (() => void)[] = [];
  private ended = false;

  private constructor(private readonly handlers: SignInHandlers) {}

  static async start(kind: AccountKind, accountId: string | null, handlers: SignInHandlers): Promise<AccountSignIn> {
    const s = new AccountSignIn(handlers);
    // Listening starts before the login, so a link sent at once is not missed.
    s.offs.push(await listenEvent<Record<string, unknown>>('agent-login:link', (e) => s.receive({ kind: 'link', payload: e.payload ?? {} })));
    s.offs.push(await listenEvent<Record<string, unknown>>('agent-login:done', (e) => s.receive({ kind: 'done', payload: e.payload ?? {} })));
    try {
      s.loginId = await agentAccountLogin(kind, accountId);
    } catch (error) {
      s.stop();
      throw error;
    }
    const early = s.early;
    s.early = [];
    for (const e of early) s.receive(e);
    return s;
  }

  get id(): string | null {
    return this.loginId;
  }

  private receive(event: Early): void {
    if (this.ended) return;
    if (this.loginId === null) {
      if (this.early.length < EARLY_LIMIT) this.early.push(event);
      return;
    }
    if (event.payload.loginId !== this.loginId) return;
    if (event.kind === 'link') {
      const link = signInLink(event.payload.url);
      if (link) this.handlers.onLink(link);
      return;
    }
    this.stop();
    this.handlers.onDone(event.payload);
  }

  private stop(): void {
    this.ended = true;
    for (const off of this.offs) off();
    this.offs = [];
  }

  async cancel(): Promise<void> {
    if (this.ended) return;
    this.stop();
    if (this.loginId) await agentAccountLoginCancel(this.loginId);
  }
}
