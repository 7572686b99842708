// The Biomes screen ("/projects"): every registered project with its last activity, a
// search, and the folder, pin and rename actions. A name opens the biome for a new
// conversation on the Live screen.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { useNavigate } from 'react-router';
import { useRuntimeStore } from '../agents/runtimeStore';
import { openProjectFolder, type ProjectRecord } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { PageHeader } from '../shell/PageHeader';
import { useLayoutInfo } from '../shell/layoutInfo';
import { openBiome } from '../shell/sidebar/home/opener';
import { toast } from '../base/toastStore';
import { ageText, biomeRows } from './biomesLogic';
import './biome.css';
import { baseName } from '../base/paths';

export function BiomesScreen() {
  const { t, i18n } = useTranslation('pages', { keyPrefix: 'biomes' });
  const navigate = useNavigate();
  const { narrow } = useLayoutInfo();
  const projects = useRuntimeStore((s) => s.projects);
  const sessions = useRuntimeStore((s) => s.sessions);
  const [search, setSearch] = useState('');
  const [renaming, setRenaming] = useState<string | null>(null);
  const now = Date.now();
  const rows = useMemo(() => biomeRows(projects, sessions, search), [projects, sessions, search]);
  const wide = !narrow;
  const actions = !hostCaps.web;

  useEffect(() => {
    void useRuntimeStore.getState().refreshProjects();
  }, []);

  // The Live screen shows at once and follows while the engine reconnects to the folder; a
  // failed opening says its sentence.
  function open(project: ProjectRecord) {
    openBiome(project, narrow).catch((error: unknown) => toast.error(errorText(error)));
    void navigate('/live');
  }

  function submitRename(project: ProjectRecord, name: string) {
    setRenaming(null);
    void useRuntimeStore.getState().renameBiome(project, name);
  }

  return (
    <section className="screen biomes-screen" data-screen="projects">
      <PageHeader title={t('title')} />
      <div className="biomes-body">
        <input
          type="search"
          className="biomes-search"
          placeholder={t('search')}
          aria-label={t('search')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="biomes-head" aria-hidden="true">
          <span>{t('columnName')}</span>
          {wide && actions ? <span>{t('columnSources')}</span> : null}
          <span>{t('columnUpdated')}</span>
          {actions ? <span /> : null}
        </div>
        {rows.length === 0 ? <p className="empty-state">{t('noMatch')}</p> : null}
        <ul className="biomes-list">
          {rows.map(({ project, activity }) => {
            const inPlace = project.importMode === 'in-place';
            const folderLabel = inPlace ? baseName(project.path) : t('export');
            const folderTip = inPlace ? t('openFolder', { path: project.path }) : t('export');
            return (
              <li key={project.id} className={`biomes-row${project.pinned ? ' pinned' : ''}`} data-testid={`biome-row-${project.id}`}>
                <span className="biomes-name">
                  {renaming === project.id ? (
                    <RenameField name={project.name} label={t('rename')} onDone={(name) => (name === null ? setRenaming(null) : submitRename(project, name))} />
                  ) : (
                    <button type="button" className="biomes-open" aria-label={project.name} onClick={() => open(project)}>
                      <span className="biome-icon" aria-hidden="true">
                        {project.icon || '◆'}
                      </span>
                      <span className="biomes-title">{project.name}</span>
                    </button>
                  )}
                  {project.imported ? (
                    <span className="settings-badge" title={String(project.importedFrom || project.path)}>
                      {t('imported')}
                    </span>
                  ) : null}
                </span>
                {wide && actions ? (
                  <button
                    type="button"
                    className="biomes-folder"
                    title={folderTip}
                    onClick={() => void openProjectFolder(project.id).catch((error: unknown) => toast.error(errorText(error)))}
                  >
                    {folderLabel}
                  </button>
                ) : null}
                <span className="muted biomes-age" title={new Date(activity).toLocaleString(i18n.language)}>
                  {ageText(now - activity, i18n.language, t('now'))}
                </span>
                {actions ? (
                  <span className="biomes-actions">
                    <button
                      type="button"
                      className={`icon-button biomes-pin${project.pinned ? ' on' : ''}`}
                      aria-label={project.pinned ? t('unpin') : t('pin')}
                      aria-pressed={!!project.pinned}
                      title={project.pinned ? t('unpin') : t('pin')}
                      onClick={() => void useRuntimeStore.getState().setProjectPinned(project.id, !project.pinned)}
                    >
                      {project.pinned ? '★' : '☆'}
                    </button>
                    <button
                      type="button"
                      className="icon-button biomes-rename"
                      aria-label={t('rename')}
                      title={t('rename')}
                      onClick={() => setRenaming(project.id)}
                    >
                      ✎
                    </button>
                  </span>
                ) : null}
              </li>
            );
          })}
        </ul>
      </div>
    </section>
  );
}

// The inline name field: focused with the name selected; Enter or leaving submits, Escape
// cancels (answering null), and a submit after Escape is ignored.
function RenameField({ name, label, onDone }: { name: string; label: string; onDone(name: string | null): void }) {
  const field = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const [text, setText] = useState(name);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(value);
  };
  return (
    <input
      ref={field}
      className="biomes-rename-field"
      aria-label={label}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(text);
        else if (e.key === 'Escape') finish(null);
      }}
      onBlur={() => finish(text)}
    />
  );
}
