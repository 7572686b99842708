// The dialog that downloads a workspace of the web app as a biome on this computer. It
// lists the lab's workspaces, shows the window's download jobs, and opens a workspace
// already downloaded.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from '../../../i18n';
import { useNavigate } from 'react-router';
import { useRuntimeStore } from '../../../agents/runtimeStore';
import { quamorLabProjects } from '../../../bridge/commands';
import { useLayoutInfo } from '../../layoutInfo';
import { openBiome } from './opener';
import { downloadErrorText, localCopyOf, useWebDownloadStore } from './webDownloads';

type List = { status: 'loading' } | { status: 'error' } | { status: 'ready'; workspaces: { id: string; name: string }[] };

export function WebWorkspacesDialog({ onClose }: { onClose(): void }) {
  const { t } = useTranslation('nav');
  const navigate = useNavigate();
  const { narrow } = useLayoutInfo();
  const projects = useRuntimeStore((s) => s.projects);
  const [list, setList] = useState<List>({ status: 'loading' });

  const load = useCallback(() => {
    setList({ status: 'loading' });
    quamorLabProjects()
      .then((answer) => setList({ status: 'ready', workspaces: Array.isArray(answer?.projects) ? answer.projects : [] }))
      .catch(() => setList({ status: 'error' }));
  }, []);
  useEffect(load, [load]);

  useEffect(() => useWebDownloadStore.getState().dialogOpened(), []);
  const jobs = useWebDownloadStore((s) => s.jobs);
  const { start, cancel } = useWebDownloadStore.getState();

  let body;
  if (list.status === 'error')
    body = (
      <p role="alert">
        {t('webWorkspaces.loadFailed')}{' '}
        <button type="button" onClick={load}>
          {t('webWorkspaces.retry')}
        </button>
      </p>
    );
  else if (list.status === 'loading') body = <p className="muted">{t('webWorkspaces.loading')}</p>;
  else if (list.workspaces.length === 0) body = <p className="muted">{t('webWorkspaces.empty')}</p>;
  else
    body = (
      <ul className="home-list web-workspaces">
        {list.workspaces.map((w) => {
          const local = localCopyOf(projects, w.id);
          const job = jobs[w.id];
          let state = null;
          let action;
          if (job?.status === 'running') {
            state =
              job.total > 0 ? (
                <>
                  <span>{t('webWorkspaces.downloading', { done: job.done, total: job.total })}</span>
                  <progress aria-label={t('webWorkspaces.progressAria', { name: w.name })} max={job.total} value={job.done} />
                </>
              ) : (
                <span>{t('webWorkspaces.preparing')}</span>
              );
            action = (
              <button type="button" aria-label={t('webWorkspaces.cancelAria', { name: w.name })} onClick={() => cancel(w.id)}>
                {t('webWorkspaces.cancel')}
              </button>
            );
          } else if (local) {
            state = (
              <>
                <span>{t('webWorkspaces.onComputer')}</span>
                {job?.status === 'done' && job.missing > 0 ? <span className="muted">{t('webWorkspaces.missing', { count: job.missing })}</span> : null}
              </>
            );
            action = (
              <button
                type="button"
                aria-label={t('webWorkspaces.openAria', { name: w.name })}
                onClick={() => {
                  onClose();
                  void openBiome(local, narrow);
                  void navigate('/live');
                }}
              >
                {t('webWorkspaces.open')}
              </button>
            );
          } else {
            if (job?.status === 'error') state = <span role="alert">{downloadErrorText(job.error, t)}</span>;
            action = (
              <button type="button" aria-label={t('webWorkspaces.downloadAria', { name: w.name })} onClick={() => void start(w.id, w.name)}>
                {t('webWorkspaces.download')}
              </button>
            );
          }
          return (
            <li key={w.id} className="web-workspace">
              <span className="home-title">{w.name}</span>
              <span className="web-workspace-state">{state}</span>
              {action}
            </li>
          );
        })}
      </ul>
    );

  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="web-workspaces-title" onClick={(e) => e.stopPropagation()}>
        <h2 id="web-workspaces-title">{t('webWorkspaces.title')}</h2>
        <p className="muted">{t('webWorkspaces.body')}</p>
        {body}
        <div className="row-end">
          <button type="button" onClick={onClose}>
            {t('webWorkspaces.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
