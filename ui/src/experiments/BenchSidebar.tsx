// The Bench column of the sidebar: the running experiments first, then the others, each
// opening its record. It reads the records again when the window gains focus.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from '../i18n';
import { useNavigate } from 'react-router';
import { useRuntimeStore } from '../agents/runtimeStore';
import { listAllExperiments, phaseOf, type ExperimentRecord } from './records';
import { PhaseBadge } from './PhaseBadge';

export function BenchSidebar() {
  const { t } = useTranslation('pages', { keyPrefix: 'bench' });
  const navigate = useNavigate();
  const projects = useRuntimeStore((s) => s.projects);
  const [items, setItems] = useState<ExperimentRecord[] | null>(null);
  const folders = useMemo(
    () =>
      projects
        .filter((p) => p.importMode !== 'in-place' && !p.imported)
        .map((p) => p.path)
        .join('\n'),
    [projects],
  );
  useEffect(() => {
    let live = true;
    const read = () => void listAllExperiments(folders ? folders.split('\n') : []).then((l) => live && setItems(l.items));
    read();
    window.addEventListener('focus', read);
    return () => {
      live = false;
      window.removeEventListener('focus', read);
    };
  }, [folders]);
  const running = (items ?? []).filter((r) => r.active);
  const others = (items ?? []).filter((r) => !r.active);
  const row = (r: ExperimentRecord) => (
    <li key={`${r.directory}/${r.folder}`}>
      <button
        type="button"
        className="home-row bench-side-row"
        onClick={() => void navigate(`/experiments?directory=${encodeURIComponent(r.directory)}&folder=${encodeURIComponent(r.folder)}`)}
      >
        <span className="bench-side-title">{r.title}</span>
        <PhaseBadge phase={phaseOf(r)} />
      </button>
    </li>
  );
  return (
    <nav className="bench-sidebar" data-testid="bench-sidebar" aria-label={t('title')}>
      <button type="button" className="home-row" onClick={() => void navigate('/experiments')}>
        {t('title')}
      </button>
      {running.length > 0 ? (
        <>
          <h3 className="bench-side-heading">{t('activityRunning')}</h3>
          <ul className="bench-side-list">{running.map(row)}</ul>
        </>
      ) : null}
      {others.length > 0 ? <ul className="bench-side-list">{others.map(row)}</ul> : null}
      {items && items.length === 0 ? <p className="muted sidebar-placeholder">{t('empty')}</p> : null}
    </nav>
  );
}
