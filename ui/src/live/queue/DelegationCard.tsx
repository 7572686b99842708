// Tasks this conversation proposes to hand to a specialist agent: one proposal card per
// task awaiting approval, and the controls of the delegation that runs.
import { memo, useEffect, useMemo, useState } from 'react';
import { useTranslation } from '../../i18n';
import { signedInAccountNames } from '../../agents/acp/accounts';
import { bindingOf } from '../../agents/acp/bindings';
import type { ConfigOption } from '../../agents/acp/runtime';
import type { AgentTask } from '../../agents/conversation/delegation';
import { displayName } from '../../agents/conversation/roster';
import { useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { useShallow } from 'zustand/react/shallow';
import { changeSelection, currentSelection, delegationHost, isModel, latestOnly, selectionLabels, type ModelConfig } from './delegationChoice';

const EMPTY: AgentTask[] = [];
const STOPPABLE = new Set(['queued', 'starting', 'running', 'waiting']);

type OptionsState = { status: 'idle' | 'loading' | 'ready' } | { status: 'error'; error: string };

function Proposal({ task, accounts }: { task: AgentTask; accounts: Account[] }) {
  const { t } = useTranslation('session');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [customizing, setCustomizing] = useState(false);
  const [accountId, setAccountId] = useState(task.accountId);
  const [config, setConfig] = useState<ModelConfig>(task.modelConfig ?? {});
  const [loaded, setLoaded] = useState<ConfigOption[] | null>(null);
  const [optionsState, setOptionsState] = useState<OptionsState>({ status: 'idle' });
  const ready = useRuntimeStore((s) => s.queueLoaded && !s.queueError);
  const onParentAccount = !!task.parentAccountId && accountId === task.parentAccountId;
  const parentOptions = useRuntimeStore((s) => (onParentAccount ? s.acpConfigOptions[task.parentSessionId] : undefined));
  const request = useMemo(
    () => latestOnly((id: string, values: ModelConfig, force: boolean) => useRuntimeStore.getState().delegationOptions(id, values, force)),
    [],
  );
  const files = (task as AgentTask & { files?: string[] }).files ?? [];
  const account = accounts.find((a) => a.id === accountId);
  const shownOptions = loaded ?? parentOptions ?? [];
  const labels = selectionLabels(config, shownOptions);

  // Reads the account's selections for `values`; the answer's current values become the choice.
  const load = async (id: string, values: ModelConfig, force = false) => {
    setOptionsState({ status: 'loading' });
    try {
      const answer = await request(id, values, force);
      if (answer.stale) return;
      setLoaded(answer.value);
      setConfig(currentSelection(answer.value));
      setOptionsState({ status: 'ready' });
    } catch (e) {
      setOptionsState({ status: 'error', error: e instanceof Error ? e.message : String(e) });
    }
  };
  const toggleEditor = () => {
    if (customizing) {
      setCustomizing(false);
      return;
    }
    setCustomizing(true);
    if (optionsState.status === 'idle') void load(accountId, config);
  };
  const chooseAccount = (id: string) => {
    setAccountId(id);
    setConfig({});
    setLoaded(null);
    void load(id, {});
  };
  const chooseOption = (id: string, value: string) => {
    const option = shownOptions.find((o) => o.id === id);
    const next = changeSelection(config, shownOptions, id, value);
    setConfig(next);
    // A new model may offer other levels: read the selections again for it.
    if (option && isModel(option)) void load(accountId, next);
  };
  const reset = () => {
    request.cancel();
    setCustomizing(false);
    setAccountId(task.accountId);
    setConfig(task.modelConfig ?? {});
    setLoaded(null);
    setOptionsState({ status: 'idle' });
  };
  const decide = async (accept: boolean) => {
    setSaving(true);
    setError(null);
    try {
      await useRuntimeStore.getState().resolveAgentTask(task.id, accept ? { accountId, modelConfig: config } : null);
    } catch (e) {
      setError(t('lc.delegation.saveFailed', { detail: e instanceof Error ? e.message : String(e) }));
    } finally {
      setSaving(false);
    }
  };
  const agent = displayName(task.role ?? '', t);
  const canDelegate = ready && !saving && !!account && (!customizing || optionsState.status === 'ready');
  return (
    <section className="lc-card lc-proposal" role="group" aria-label={t('lc.delegation.title', { agent })}>
      <header>
        <strong>{t('lc.delegation.title', { agent })}</strong>
        {task.readOnly && <span className="lc-badge">{t('lc.delegation.readOnly')}</span>}
      </header>
      <div className="lc-proposal-text">{task.text}</div>
      {files.length > 0 && <div className="lc-muted">{t('lc.delegation.inputs', { files: files.join(', ') })}</div>}
      <div className="lc-muted" data-testid="delegation-choice">
        {account?.name ?? t('lc.delegation.accountUnavailable')} · {labels.length ? labels.join(' · ') : t('lc.delegation.accountDefault')}
      </div>
      {customizing && (
        <div className="lc-delegation-editor">
          <label>
            {t('lc.delegation.delegateWith')}{' '}
            <select value={accountId} onChange={(e) => chooseAccount(e.target.value)}>
              {!account && (
                <option value={accountId} disabled>
                  {t('lc.delegation.accountUnavailable')}
                </option>
              )}
              {accounts.map((a) => (
                <option key={a.id} value={a.id}>
                  {a.name}
                </option>
              ))}
            </select>
          </label>
          {optionsState.status === 'loading' && <div className="lc-muted">{t('lc.delegation.loadingModels')}</div>}
          {optionsState.status === 'error' && (
            <div className="lc-warning" role="alert">
              {t('lc.delegation.modelsUnavailable', { detail: optionsState.error })}{' '}
              <button type="button" onClick={() => void load(accountId, config, true)}>
                {t('lc.delegation.retryModels')}
              </button>
            </div>
          )}
          {optionsState.status === 'ready' &&
            (loaded ?? []).map((o) => (
              <label key={o.id}>
                {t('lc.delegation.delegatedModel')} ({o.name}){' '}
                <select value={config[o.id] ?? o.currentValue} onChange={(e) => chooseOption(o.id, e.target.value)}>
                  {o.options.map((v) => (
                    <option key={v.value} value={v.value}>
                      {v.name || v.value}
                    </option>
                  ))}
                </select>
              </label>
            ))}
          <button type="button" onClick={reset}>
            {t('lc.delegation.resetChoices')}
          </button>
        </div>
      )}
      {error && (
        <div className="lc-warning" role="alert">
          {error}
        </div>
      )}
      <footer>
        <button type="button" disabled={!canDelegate} onClick={() => void decide(true)}>
          {t('lc.delegation.delegate')}
        </button>
        <button type="button" disabled={saving} onClick={() => void decide(false)}>
          {t('lc.delegation.decline')}
        </button>
        <button type="button" aria-expanded={customizing} onClick={toggleEditor}>
          {t('lc.delegation.customize')}
        </button>
      </footer>
    </section>
  );
}

interface Account {
  id: string;
  name: string;
}

// The user's signed-in agent accounts, by the agent id routed to each and named by their
// e-mail; read once a conversation shows delegated tasks (the card's body, which calls this,
// is drawn only then).
function useAccounts(): Account[] {
  const [accounts, setAccounts] = useState<Account[]>([]);
  useEffect(() => {
    let live = true;
    void signedInAccountNames().then((all) => live && setAccounts(all.map((a) => ({ id: a.agentId, name: a.email }))));
    return () => {
      live = false;
    };
  }, []);
  return accounts;
}

// The card reads only the conversation's own tasks, the same empty list while it has none
// (each read of the queue brings a new list of every task); the turn's state, which changes
// while a reply streams, is read by the card's body, drawn only when there are tasks.
export const DelegationCard = memo(function DelegationCard(props: { sessionId: string; onViewAgents: () => void }) {
  const binding = bindingOf(props.sessionId);
  const host = useRuntimeStore((s) => delegationHost(props.sessionId, binding, s.agentTasks ?? EMPTY));
  const tasks = useRuntimeStore(useShallow((s) => (host ? (s.agentTasks ?? EMPTY).filter((task) => task.parentSessionId === props.sessionId) : EMPTY)));
  useEffect(() => {
    if (host) void useRuntimeStore.getState().loadQueuedPrompts();
  }, [host, props.sessionId]);
  if (tasks.length === 0) return null;
  return <DelegationBody sessionId={props.sessionId} tasks={tasks} onViewAgents={props.onViewAgents} />;
});

function DelegationBody(props: { sessionId: string; tasks: readonly AgentTask[]; onViewAgents: () => void }) {
  const { t } = useTranslation('session');
  const { tasks } = props;
  const accounts = useAccounts();
  const delegating = useRuntimeStore((s) => s.agentTasksRunning[props.sessionId] === true);
  const reportWaits = useRuntimeStore((s) => (s.queuedPrompts[props.sessionId] ?? []).some((i) => i.id.startsWith('agent-result:')));
  const ready = useRuntimeStore((s) => s.queueLoaded && !s.queueError);
  const running = useEngineStore((s) => s.runningSessions[props.sessionId] === true);
  const sending = useRuntimeStore((s) => s.sendingSessions[props.sessionId] === true);
  const selecting = useRuntimeStore((s) => s.acpSelecting[props.sessionId] === true);
  const busy = running || sending || selecting;
  const canResume = !delegating && (tasks.some((x) => x.state === 'queued' || x.state === 'running') || reportWaits);
  const canStop = tasks.some((x) => STOPPABLE.has(x.state));
  const uncertain = tasks.some((x) => x.state === 'unknown');
  return (
    <div className="lc-delegation">
      {tasks
        .filter((x) => x.state === 'proposed')
        .map((x) => (
          <Proposal key={x.id} task={x} accounts={accounts} />
        ))}
      <div className="lc-delegation-controls">
        <button type="button" onClick={props.onViewAgents}>
          {t('lc.delegation.viewAgents', { count: tasks.length })}
        </button>
        {canResume && (
          <button type="button" disabled={!ready || busy} onClick={() => void useRuntimeStore.getState().resumeAgentTasks(props.sessionId)}>
            {t('lc.delegation.resume')}
          </button>
        )}
        {canStop && (
          <button type="button" onClick={() => void useRuntimeStore.getState().interrupt(props.sessionId)}>
            {t('lc.delegation.stop')}
          </button>
        )}
      </div>
      {uncertain && (
        <div className="lc-warning" role="alert">
          {t('lc.delegation.uncertain')}
        </div>
      )}
    </div>
  );
}
