// The gallery of every saved workflow: its kind, trigger, first boxes and last run, with
// deletion behind a confirmation.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { useNavigate } from 'react-router';
import { deleteWorkflowFolder } from '../bridge/commands';
import { PageHeader } from '../shell/PageHeader';
import { toast } from '../base/toastStore';
import { TRIGGER_ID, type Box, type Workflow } from '../workflows/definition';
import { listWorkflowRuns, onRunFinished, stopWorkflow, useWorkflowRuns } from '../workflows/runner';
import type { RunRecord } from '../workflows/runRecord';
import { createWorkflow, describeTrigger, useWorkflowStore } from '../workflows/workflowStore';
import '../workflows/workflows.css';

// Making a date format costs far more than using one, and a run's panel shows its time on
// every step: one format per language is kept.
const timeFormats = new Map<string, Intl.DateTimeFormat>();
export const shortTime = (ms: number, language: string) => {
  let format = timeFormats.get(language);
  if (!format) {
    format = new Intl.DateTimeFormat(language, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
    timeFormats.set(language, format);
  }
  return format.format(new Date(ms));
};

export function boxTitle(box: Box, typeName: string): string {
  const note = box.note?.split('\n')[0].replace(/^[#\s]+/, '');
  if (note) return note;
  const first = box.prompt.split('\n')[0].trim();
  return first || typeName;
}

// One "New workflow" at a time: a second click while one is being made is ignored.
export function useNewWorkflow(): () => void {
  const navigate = useNavigate();
  const making = useRef(false);
  const { t } = useTranslation('pages');
  return useCallback(() => {
    if (making.current) return;
    making.current = true;
    createWorkflow()
      .then(
        (def) => void navigate(`/workflows/${encodeURIComponent(def.id)}`),
        () => toast.error(t('workflows.folderFailed')),
      )
      .finally(() => {
        making.current = false;
      });
  }, [navigate, t]);
}

export function WorkflowsScreen() {
  const { t, i18n } = useTranslation('pages');
  const navigate = useNavigate();
  const workflows = useWorkflowStore((s) => s.workflows);
  const failed = useWorkflowStore((s) => s.failed);
  const active = useWorkflowRuns((s) => s.active);
  const [lastRuns, setLastRuns] = useState<Record<string, RunRecord | null>>({});
  const [deleting, setDeleting] = useState<Workflow | null>(null);
  const [busy, setBusy] = useState(false);
  const newWorkflow = useNewWorkflow();

  const refresh = useCallback(async () => {
    const list = await useWorkflowStore.getState().refresh();
    if (!list) return;
    const entries = await Promise.all(list.map(async (w) => [w.id, (await listWorkflowRuns(w.id, 1).catch(() => []))[0] ?? null] as const));
    setLastRuns(Object.fromEntries(entries));
  }, []);

  useEffect(() => {
    void refresh();
    return onRunFinished(() => void refresh());
  }, [refresh]);

  async function confirmDelete() {
    if (!deleting) return;
    setBusy(true);
    try {
      if (useWorkflowRuns.getState().active[deleting.id]) await stopWorkflow(deleting.id);
      await deleteWorkflowFolder(deleting.id);
      await refresh();
    } catch {
      useWorkflowStore.setState({ failed: true });
    } finally {
      setBusy(false);
      setDeleting(null);
    }
  }

  return (
    <section className="screen workflows-gallery" data-screen="workflows">
      <PageHeader
        title={t('workflows.title')}
        actions={
          <button type="button" className="primary" data-tour="workflows-create" onClick={newWorkflow}>
            {t('workflows.newWorkflow')}
          </button>
        }
      />
      {failed ? (
        <p className="error" role="alert">
          {t('workflows.folderFailed')}
        </p>
      ) : null}
      {workflows && workflows.length === 0 ? <p className="empty-state">{t('workflows.empty')}</p> : null}
      <ul className="workflow-cards">
        {(workflows ?? []).map((w) => {
          const live = active[w.id];
          const last = live ?? lastRuns[w.id] ?? null;
          const boxes = w.nodes.filter((b) => b.id !== TRIGGER_ID);
          return (
            <li key={w.id} className={`workflow-card${live ? ' live' : ''}`} data-workflow={w.id}>
              <div className="workflow-card-kind">
                <span>{w.kernel ? (w.kernel === 'r' ? 'R' : 'Python') : t('workflows.kindAgents')}</span>
                {w.active ? <span className="badge">{t('workflows.active')}</span> : null}
                <button type="button" className="icon-button" aria-label={t('workflows.deleteNamed', { name: w.name })} onClick={() => setDeleting(w)}>
                  ×
                </button>
              </div>
              <button type="button" className="workflow-card-name" onClick={() => void navigate(`/workflows/${encodeURIComponent(w.id)}`)}>
                {w.name}
              </button>
              <div className="workflow-card-trigger">
                <span aria-hidden="true">{w.trigger.type === 'schedule' ? '⏰' : '▶'}</span> {describeTrigger(w.trigger, i18n.language)}
              </div>
              <ol className="workflow-card-boxes">
                {boxes.slice(0, 3).map((b) => (
                  <li key={b.id}>{boxTitle(b, t(`workflows.box.${b.type}`))}</li>
                ))}
                {boxes.length > 3 ? <li className="more">+{boxes.length - 3}</li> : null}
              </ol>
              <div className="workflow-card-last">
                {last
                  ? t('workflows.lastRun', { when: shortTime(last.startedAt, i18n.language), status: t(`workflows.status.${last.status}`) })
                  : t('workflows.neverRun')}
              </div>
            </li>
          );
        })}
      </ul>
      {deleting ? (
        <div className="dialog-backdrop" onClick={() => !busy && setDeleting(null)}>
          <div
            className="dialog"
            role="dialog"
            aria-modal="true"
            aria-label={t('workflows.confirmTitle', { name: deleting.name })}
            onClick={(e) => e.stopPropagation()}
          >
            <h2>{t('workflows.confirmTitle', { name: deleting.name })}</h2>
            <p>{t('workflows.confirmBody')}</p>
            <div className="gate-actions">
              <button type="button" disabled={busy} onClick={() => setDeleting(null)}>
                {t('workflows.cancel')}
              </button>
              <button type="button" className="danger" disabled={busy} onClick={() => void confirmDelete()}>
                {t('workflows.confirmDelete')}
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </section>
  );
}
