// Tasks this conversation proposes to hand to a specialist agent: one proposal card per
// task awaiting approval, and the controls of the delegation that runs.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { accountAgentId } from '../../agents/acp/accounts';
import type { AgentTask } from '../../agents/conversation/delegation';
import { useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { agentAccounts } from '../../bridge/commands';

const EMPTY: AgentTask[] = [];
const STOPPABLE = new Set(['queued', 'starting', 'running', 'waiting']);

function Proposal({ task, accountName }: { task: AgentTask; accountName: string | null }) {
  const { t } = useTranslation('session');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = useRuntimeStore((s) => s.queueLoaded && !s.queueError);
  const files = (task as AgentTask & { files?: string[] }).files ?? [];
  const options = Object.values(task.modelConfig ?? {});
  const decide = async (accept: boolean) => {
    setSaving(true);
    setError(null);
    try {
      await useRuntimeStore.getState().resolveAgentTask(task.id, accept ? { accountId: task.accountId, modelConfig: task.modelConfig ?? {} } : null);
    } catch (e) {
      setError(t('lc.delegation.saveFailed', { detail: e instanceof Error ? e.message : String(e) }));
    } finally {
      setSaving(false);
    }
  };
  return (
    <section className="lc-card lc-proposal" aria-label={t('lc.delegation.title', { agent: task.role ?? '' })}>
      <header>
        <strong>{t('lc.delegation.title', { agent: task.role ?? '' })}</strong>
        {task.readOnly && <span className="lc-badge">{t('lc.delegation.readOnly')}</span>}
      </header>
      <div className="lc-proposal-text">{task.text}</div>
      {files.length > 0 && <div className="lc-muted">{t('lc.delegation.inputs', { files: files.join(', ') })}</div>}
      <div className="lc-muted">
        {accountName ?? t('lc.delegation.accountUnavailable')} · {options.length ? options.join(' · ') : t('lc.delegation.accountDefault')}
      </div>
      {error && (
        <div className="lc-warning" role="alert">
          {error}
        </div>
      )}
      <footer>
        <button type="button" disabled={!ready || saving || !accountName} onClick={() => void decide(true)}>
          {t('lc.delegation.delegate')}
        </button>
        <button type="button" disabled={saving} onClick={() => void decide(false)}>
          {t('lc.delegation.decline')}
        </button>
      </footer>
    </section>
  );
}

// The user's signed-in agent accounts by id (and by the agent id routed to each), named by
// their e-mail; read once a conversation shows delegated tasks.
function useAccountNames(enabled: boolean): Record<string, string> {
  const [names, setNames] = useState<Record<string, string>>({});
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    void (async () => {
      const out: Record<string, string> = {};
      for (const kind of ['claude', 'codex'] as const) {
        try {
          const view = (await agentAccounts(kind)) as { accounts?: { id: string; email?: string }[] };
          for (const a of view.accounts ?? []) {
            if (!a.email) continue;
            out[a.id] = a.email;
            out[accountAgentId(kind, a.id)] = a.email;
          }
        } catch {
          // An unreadable kind lists no accounts; its tasks show "Account unavailable".
        }
      }
      if (live) setNames(out);
    })();
    return () => {
      live = false;
    };
  }, [enabled]);
  return names;
}

export function DelegationCard(props: { sessionId: string; onViewAgents: () => void }) {
  const { t } = useTranslation('session');
  const all = useRuntimeStore((s) => s.agentTasks ?? EMPTY);
  const tasks = all.filter((task) => task.parentSessionId === props.sessionId);
  const accountNames = useAccountNames(tasks.length > 0);
  const delegating = useRuntimeStore((s) => s.agentTasksRunning[props.sessionId] === true);
  const reportWaits = useRuntimeStore((s) => (s.queuedPrompts[props.sessionId] ?? []).some((i) => i.id.startsWith('agent-result:')));
  const ready = useRuntimeStore((s) => s.queueLoaded && !s.queueError);
  const running = useEngineStore((s) => s.runningSessions[props.sessionId] === true);
  const sending = useRuntimeStore((s) => s.sendingSessions[props.sessionId] === true);
  const busy = running || sending;
  if (tasks.length === 0) return null;
  const canResume = !delegating && (tasks.some((x) => x.state === 'queued' || x.state === 'running') || reportWaits);
  const canStop = tasks.some((x) => STOPPABLE.has(x.state));
  const uncertain = tasks.some((x) => x.state === 'unknown');
  return (
    <div className="lc-delegation">
      {tasks
        .filter((x) => x.state === 'proposed')
        .map((x) => (
          <Proposal key={x.id} task={x} accountName={accountNames[x.accountId] ?? null} />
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
