// The sidebar column of the Workflows section: a "New workflow" button, the gallery and
// the notebooks, then one entry per saved workflow with its running or active mark.
import { useEffect, useMemo } from 'react';
import { useTranslation } from '../../../i18n';
import { NavLink, useLocation, useMatch } from 'react-router';
import { useNewWorkflow } from '../../../screens/WorkflowsScreen';
import { useWorkflowRuns } from '../../../workflows/runner';
import { useWorkflowStore } from '../../../workflows/workflowStore';

export function WorkflowsSidebar() {
  const { t } = useTranslation('pages');
  const location = useLocation();
  const workflows = useWorkflowStore((s) => s.workflows);
  // Which workflows run, as one text: a running workflow's step changes redraw nothing here.
  const runningIds = useWorkflowRuns((s) => Object.keys(s.active).join('\n'));
  const running = useMemo(() => new Set(runningIds ? runningIds.split('\n') : []), [runningIds]);
  const open = useMatch('/workflows/:id')?.params.id;
  const newWorkflow = useNewWorkflow();

  useEffect(() => {
    void useWorkflowStore.getState().refresh();
  }, [location.pathname]);

  return (
    <nav className="workflows-sidebar" aria-label={t('workflows.heading')}>
      <button type="button" className="primary" data-tour="workflows-create" onClick={newWorkflow}>
        {t('workflows.newWorkflow')}
      </button>
      <NavLink to="/workflows" end>
        {t('workflows.title')}
      </NavLink>
      <NavLink to="/workflows/library/notebooks">{t('workflows.fromNotebook')}</NavLink>
      {workflows && workflows.length ? (
        <>
          <h2>{t('workflows.yours')}</h2>
          {workflows.map((w) => (
            <NavLink key={w.id} to={`/workflows/${encodeURIComponent(w.id)}`} className={open === w.id ? 'active' : undefined} data-workflow={w.id}>
              <span className="workflows-sidebar-mark" aria-label={running.has(w.id) ? t('workflows.running') : undefined}>
                {running.has(w.id) ? '◌' : w.kernel ? '▤' : '⇶'}
              </span>
              <span className="workflows-sidebar-name">{w.name}</span>
              {!running.has(w.id) && w.active ? <span className="badge">{t('workflows.active')}</span> : null}
            </NavLink>
          ))}
        </>
      ) : null}
    </nav>
  );
}
