// The Codex and Claude Code blocks of the Models section's "Agents" card: the connected
// accounts of each kind with "Disconnect", or what is missing before one can connect, and
// the sign-in panel that runs the official agent's own sign-in. The accounts' model
// catalogues are loaded here too, since the section lists their models.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';
import { useTranslation } from '../../i18n';
import { Spinner } from '../../base/motion';
import { accountAgentId, loadAccounts, type AccountsView } from '../../agents/acp/accounts';
import { bindingOf } from '../../agents/acp/bindings';
import { AccountSignIn } from '../../agents/acp/signIn';
import { useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { agentAccountDisconnect, agentAdapterInstall, type AccountKind } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { openExternal } from '../../bridge/windowHelpers';
import { CLAUDE_SETUP_PAGE, NODE_DOWNLOAD_PAGE, blockState, kindBusy, reconnectAccount } from './accountBlockLogic';
import { Row } from './Card';

export type AccountViews = Partial<Record<AccountKind, AccountsView>>;

const EMPTY: AccountsView = { installed: false, nodeAvailable: false, adapterReady: false, accounts: [] };

// Both kinds' accounts, read once and again on demand; a connected account's catalogue
// starts loading as soon as the account is known.
export function useAccountViews(enabled: boolean): {
  views: AccountViews;
  errors: Partial<Record<AccountKind, string>>;
  reload(kind: AccountKind): Promise<void>;
} {
  const [views, setViews] = useState<AccountViews>({});
  const [errors, setErrors] = useState<Partial<Record<AccountKind, string>>>({});
  const live = useRef(true);
  const reload = useCallback(async (kind: AccountKind) => {
    try {
      const view = await loadAccounts(kind);
      if (!live.current) return;
      setViews((v) => ({ ...v, [kind]: view }));
      setErrors((e) => ({ ...e, [kind]: undefined }));
      for (const a of view.accounts) if (a.connected) void useRuntimeStore.getState().loadAcpCatalog(accountAgentId(kind, a.id));
    } catch (e) {
      if (!live.current) return;
      setViews((v) => ({ ...v, [kind]: v[kind] ?? EMPTY }));
      setErrors((x) => ({ ...x, [kind]: errorText(e) }));
    }
  }, []);
  useEffect(() => {
    live.current = true;
    if (enabled) for (const kind of ['codex', 'claude'] as const) void reload(kind);
    return () => {
      live.current = false;
    };
  }, [enabled, reload]);
  return { views, errors, reload };
}

export function AccountRows(props: { kind: AccountKind; name: string; view: AccountsView | undefined; error?: string; reload(): Promise<void> }) {
  const { t } = useTranslation('settings');
  const { kind, name, view } = props;
  const [params] = useSearchParams();
  const [working, setWorking] = useState(false);
  const [signIn, setSignIn] = useState<{ accountId: string | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const running = useEngineStore((s) => s.runningSessions);
  const sending = useRuntimeStore((s) => s.sendingSessions);
  const busySessions = [...Object.keys(running).filter((id) => running[id]), ...Object.keys(sending).filter((id) => sending[id])];
  const busy = kindBusy(kind, busySessions, (id) => bindingOf(id)?.agentId ?? null);
  const state = blockState(kind, view);

  const connect = async (accountId: string | null) => {
    setWorking(true);
    setError(null);
    try {
      if (!view?.adapterReady) {
        await agentAdapterInstall(kind);
        await props.reload();
      }
      setSignIn({ accountId });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  const disconnect = async (id: string) => {
    setWorking(true);
    setError(null);
    try {
      useRuntimeStore.getState().forgetAcpCatalog(accountAgentId(kind, id));
      await agentAccountDisconnect(kind, id);
      await props.reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  const connected = view?.accounts.filter((a) => a.connected) ?? [];
  const connectAction = () => void connect(reconnectAccount(kind, view, params.get('reconnect')));
  return (
    <div data-testid={`account-rows-${kind}`}>
      {state === 'accounts' ? (
        connected.map((a) => (
          <Row
            key={a.id}
            testId={`account-${kind}-${a.id}`}
            title={`${t('page.accounts.connected')} · ${a.email}`}
            control={
              <button type="button" disabled={busy || working} onClick={() => void disconnect(a.id)}>
                {t('page.accounts.disconnect')}
              </button>
            }
          />
        ))
      ) : state === 'checking' ? (
        <p className="muted">{t('page.accounts.checking')}</p>
      ) : state === 'installAgent' ? (
        <button type="button" onClick={() => openExternal(CLAUDE_SETUP_PAGE)}>
          {t('page.accounts.install', { agent: name })}
        </button>
      ) : state === 'installNode' ? (
        <button type="button" onClick={() => openExternal(NODE_DOWNLOAD_PAGE)}>
          {t('page.accounts.installNode')}
        </button>
      ) : signIn ? null : (
        <button type="button" disabled={working} onClick={connectAction} data-testid={`account-connect-${kind}`}>
          {working ? t('page.accounts.preparing') : t('page.accounts.connect', { agent: name })}
        </button>
      )}
      {signIn ? (
        <SignInPanel
          kind={kind}
          accountId={signIn.accountId}
          onEnd={(outcome) => {
            setSignIn(null);
            if (outcome.error) setError(outcome.error);
            void props.reload();
          }}
        />
      ) : null}
      {error || props.error ? (
        <p className="error" role="alert" data-testid={`account-error-${kind}`}>
          {error ?? props.error}
        </p>
      ) : null}
    </div>
  );
}

// The official agent's sign-in, running while the panel is open: closing it before the end
// cancels the sign-in.
function SignInPanel(props: { kind: AccountKind; accountId: string | null; onEnd(outcome: { error: string | null }): void }) {
  const { t } = useTranslation('settings');
  const [link, setLink] = useState<string | null>(null);
  const session = useRef<AccountSignIn | null>(null);
  const ended = useRef(false);
  const onEnd = useRef(props.onEnd);
  onEnd.current = props.onEnd;
  const incomplete = useRef('');
  incomplete.current = t('page.accounts.incomplete');
  const { kind, accountId } = props;

  useEffect(() => {
    let cancelled = false;
    ended.current = false;
    const finish = (error: string | null) => {
      if (ended.current) return;
      ended.current = true;
      onEnd.current({ error });
    };
    AccountSignIn.start(kind, accountId, {
      onLink: (url) => !cancelled && setLink(url),
      onDone: (payload) => {
        if (cancelled) return;
        const error = typeof payload.error === 'string' && payload.error ? payload.error : null;
        finish(payload.account ? null : (error ?? incomplete.current));
      },
    }).then(
      (s) => {
        if (cancelled) void s.cancel();
        else session.current = s;
      },
      (e: unknown) => !cancelled && finish(errorText(e)),
    );
    return () => {
      cancelled = true;
      void session.current?.cancel();
      session.current = null;
    };
  }, [kind, accountId]);

  const cancel = () => {
    void session.current?.cancel();
    session.current = null;
    if (!ended.current) {
      ended.current = true;
      onEnd.current({ error: null });
    }
  };

  return (
    <div className="settings-signin" role="status" data-testid={`account-signin-${kind}`}>
      <p>
        <Spinner className="spinner" aria-hidden="true" /> {t('page.accounts.finish')}
      </p>
      {link ? (
        <button type="button" className="primary" onClick={() => openExternal(link)} data-testid={`account-signin-open-${kind}`}>
          {t('page.accounts.openPage')}
        </button>
      ) : null}
      <p className="muted">{t('page.accounts.managed')}</p>
      <button type="button" onClick={cancel}>
        {t('page.accounts.cancel')}
      </button>
    </div>
  );
}
