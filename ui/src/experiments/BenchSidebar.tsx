// The Bench column of the sidebar: the running experiments first, then the others, each
// opening its record. It reads the records again when the window gains focus.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from '../i18n';
import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { useEngineStore } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import { BiomePicker } from './BiomePicker';
import { EXPERIMENT_AGENT } from './experimentWindow';
import { benchPrompts, startOnBench } from './starter';
import { listAllExperiments, phaseOf, type ExperimentRecord } from './records';
import { PhaseBadge } from './PhaseBadge';

export function BenchSidebar() {
  const { t } = useTranslation('pages', { keyPrefix: 'bench' });
  const navigate = useNavigate();
  const projects = useRuntimeStore((s) => s.projects);
  const [items, setItems] = useState<ExperimentRecord[] | null>(null);
  const [params] = useSearchParams();
  const onList = useLocation().pathname === '/experiments' && !params.get('directory');
  const protocols = params.get('tab') === 'protocols';
  const biome = params.get('biome');
  const ready = useEngineStore((s) => s.status === 'ready');
  const biomes = useMemo(() => projects.filter((p) => p.importMode !== 'in-place' && !p.imported), [projects]);
  const listLink = (tab: 'experiments' | 'protocols') => {
    const q = new URLSearchParams();
    if (tab === 'protocols') q.set('tab', 'protocols');
    if (biome) q.set('biome', biome);
    const query = q.toString();
    void navigate(`/experiments${query ? `?${query}` : ''}`, { replace: onList });
  };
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
      <div className="bench-side-actions">
        <span className="bench-side-heading">{t('title')}</span>
        <BiomePicker
          biomes={biomes}
          look="column"
          label={protocols ? t('newProtocol') : t('newExperiment')}
          disabled={!ready}
          testId="bench-new"
          onPick={(b) =>
            void startOnBench(
              protocols ? { folder: b.path, agent: null, prompt: benchPrompts.newProtocol() } : { folder: b.path, agent: EXPERIMENT_AGENT },
              (to) => void navigate(to),
            )
          }
        />
      </div>
      <button type="button" className={`home-row${onList && !protocols ? ' selected' : ''}`} onClick={() => listLink('experiments')}>
        {t('title')}
      </button>
      <button
        type="button"
        data-testid="bench-link-protocols"
        className={`home-row${onList && protocols ? ' selected' : ''}`}
        onClick={() => listLink('protocols')}
      >
        {t('protocols')}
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
