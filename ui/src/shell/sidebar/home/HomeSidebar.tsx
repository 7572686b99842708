// The home sidebar: the New control, the biomes with their recent activity, and the
// conversations that belong to no biome, grouped by age.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Spinner } from '../../../base/motion';
import { useTranslation } from '../../../i18n';
import { useLocation, useNavigate } from 'react-router';
import { AGENTS_KEY, readAgents } from '../../../agents/acp/agents';
import { bindingOf } from '../../../agents/acp/bindings';
import { cloudUsable, useCloudStore } from '../../../agents/cloudStore';
import { useEngineStore, workspaceFolder } from '../../../agents/engineStore';
import { useRuntimeStore } from '../../../agents/runtimeStore';
import { useBiomePageStore, tabOf, BIOME_TABS } from '../../../biome/pageStore';
import { runningIn, useRunningStore } from '../../../experiments/runningStore';
import { addTextToWorkspace, openProjectFolder, pickFolder, type ProjectRecord } from '../../../bridge/commands';
import { errorText } from '../../../bridge/errors';
import { hostCaps } from '../../../bridge/host';
import { isMacUA } from '../../../bridge/windowHelpers';
import { beginPaneDrag } from '../../../live/layout/drag';
import { useLayoutStore } from '../../../live/layout/layoutStore';
import { findLeaf, projectOf } from '../../../live/layout/tree';
import { InboxList } from '../../../live/queue/Inbox';
import { useInboxStore } from '../../../live/queue/inboxStore';
import { newNotebook } from '../../../notebooks/notebookModel';
import { useAccessStore } from '../../access';
import { useLayoutInfo } from '../../layoutInfo';
import { useOverlayStore } from '../../overlayStore';
import { readStored, writeStored } from '../../storage';
import { toast } from '../../../base/toastStore';
import { draftKeyOf, openTerminalScreen, startDraftPane } from '../../palettes/actions';
import { JUMP_EVENT } from '../../palettes/paletteLogic';
import {
  accountRuntimes,
  biomeActions,
  biomeOrder,
  listedRows,
  looseGroups,
  moveTargets,
  newBiomeEntries,
  PROJECTS_FOLDED_KEY,
  SESSIONS_FOLDED_KEY,
  sessionActions,
  shownBiomes,
  type Host,
  type Row,
} from './homeLogic';
import { openBiome } from './opener';
import { WebWorkspacesDialog } from './WebWorkspacesDialog';
import './home.css';

function useHost(): Host {
  const readOnly = useAccessStore((s) => s.webReadOnly);
  return { desktop: hostCaps.desktop, web: hostCaps.web, cloudWeb: hostCaps.cloudWeb, readOnly };
}

// A failed biome opening leaves its sentence in the store; the toast says it at once.
function openBiomeReporting(project: ProjectRecord, narrow: boolean, tab?: (typeof BIOME_TABS)[number]): void {
  openBiome(project, narrow, tab).catch((error: unknown) => toast.error(errorText(error)));
}

function useFold(key: string): [boolean, () => void] {
  const [folded, setFolded] = useState(() => readStored(key) === '1');
  return [
    folded,
    () => {
      writeStored(key, folded ? '0' : '1');
      setFolded(!folded);
    },
  ];
}

// A small menu of actions at the pointer, closed by a press outside it or Escape.
function Menu({ at, label, onClose, children }: { at: { x: number; y: number }; label: string; onClose(): void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('keydown', key, true);
    return () => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('keydown', key, true);
    };
  }, [onClose]);
  return (
    <div ref={ref} className="tep-menu" role="menu" aria-label={label} style={{ left: at.x, top: at.y }} onClick={onClose}>
      {children}
    </div>
  );
}

function InlineRename({ value, onDone }: { value: string; onDone(name: string | null): void }) {
  return (
    <input
      className="home-rename"
      autoFocus
      defaultValue={value}
      onFocus={(e) => e.currentTarget.select()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onDone(e.currentTarget.value);
        if (e.key === 'Escape') onDone(null);
      }}
      onBlur={() => onDone(null)}
    />
  );
}

function NameDialog({ onClose }: { onClose(): void }) {
  const { t } = useTranslation(['nav', 'common']);
  const navigate = useNavigate();
  const [saving, setSaving] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.select(), []);
  const save = async () => {
    const name = input.current?.value.trim() ?? '';
    if (!name || saving) return;
    setSaving(true);
    const created = await useRuntimeStore.getState().createProject(name);
    setSaving(false);
    if (!created) return;
    onClose();
    useLayoutStore.getState().setActiveProject(created.id);
    void navigate('/live');
  };
  const cancel = () => {
    if (!saving) onClose();
  };
  return (
    <div className="dialog-backdrop" onClick={cancel}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="biome-name-title" onClick={(e) => e.stopPropagation()}>
        <h2 id="biome-name-title">{t('projects.nameTitle')}</h2>
        <p className="muted">{t('projects.nameSubtitle')}</p>
        <input
          ref={input}
          defaultValue={t('projects.new')}
          placeholder={t('projects.namePlaceholder')}
          aria-label={t('projects.namePlaceholder')}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
            if (e.key === 'Escape') cancel();
          }}
        />
        <div className="row-end">
          <button type="button" onClick={cancel} disabled={saving}>
            {t('common:actions.cancel')}
          </button>
          <button type="button" className="primary" onClick={() => void save()} disabled={saving}>
            {t('common:actions.save')}
          </button>
        </div>
      </div>
    </div>
  );
}

function ConfirmDelete({ row, onClose }: { row: Row; onClose(): void }) {
  const { t } = useTranslation(['nav', 'common']);
  const navigate = useNavigate();
  const location = useLocation();
  const remove = async () => {
    onClose();
    await useRuntimeStore.getState().deleteSession(row.id);
    if (location.pathname === row.target) void navigate('/live');
  };
  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby="delete-title" onClick={(e) => e.stopPropagation()}>
        <h2 id="delete-title">{t('confirmDelete.sessionTitle')}</h2>
        <p>{t('confirmDelete.sessionBody', { title: row.title })}</p>
        <div className="row-end">
          <button type="button" onClick={onClose}>
            {t('common:actions.cancel')}
          </button>
          <button type="button" className="primary danger" onClick={() => void remove()}>
            {t('confirmDelete.deleteAction')}
          </button>
        </div>
      </div>
    </div>
  );
}

// A new Python notebook or an empty note in the workspace, opened in a screen of its own.
async function newDocument(kind: 'notebook' | 'editor', navigate: (path: string) => unknown): Promise<void> {
  try {
    const name = kind === 'notebook' ? await addTextToWorkspace('notebook.ipynb', newNotebook('python')) : await addTextToWorkspace('note.md', '');
    useLayoutStore.getState().addGroup({ kind, path: name });
    void navigate('/live');
  } catch (error) {
    toast.error(errorText(error));
  }
}

function NewControl({ wide }: { wide: boolean }) {
  const { t } = useTranslation(['nav', 'session']);
  const navigate = useNavigate();
  const location = useLocation();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const newDraft = () => {
    startDraftPane(!wide);
    void navigate('/live');
  };
  if (!wide) {
    return (
      <button type="button" data-tour="new" className={`home-item ${location.pathname.startsWith('/live') ? 'selected' : ''}`} onClick={newDraft}>
        + {t('items.new')}
      </button>
    );
  }
  const project = projectOf(useLayoutStore.getState().groups.find((g) => g.id === useLayoutStore.getState().activeGroupId));
  // Read when the menu opens: the accounts register themselves in local storage.
  const accounts = menu && hostCaps.desktop ? accountRuntimes(readAgents(readStored(AGENTS_KEY))) : [];
  const runOn = (agentId: string) => {
    const leafId = startDraftPane(false);
    useRuntimeStore.getState().setDraftAgent(draftKeyOf(leafId), agentId);
    void navigate('/live');
  };
  return (
    <>
      <button
        type="button"
        data-tour="new"
        className="home-item"
        aria-haspopup="menu"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setMenu({ x: r.left, y: r.bottom + 4 });
        }}
      >
        + {t('items.newMenu')}
      </button>
      {menu ? (
        <Menu at={menu} label={t('items.newMenu')} onClose={() => setMenu(null)}>
          <button type="button" role="menuitem" onClick={newDraft}>
            {t('items.new')}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              openTerminalScreen(project);
              void navigate('/live');
            }}
          >
            {t('session:terminal.new')}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              const path = workspaceFolder();
              useLayoutStore.getState().addGroup({ kind: 'files', ...(path ? { path } : {}) });
              void navigate('/live');
            }}
          >
            {t('items.files')}
          </button>
          {hostCaps.desktop ? (
            <>
              <button type="button" role="menuitem" onClick={() => void newDocument('notebook', navigate)}>
                {t('session:group.newNotebook')}
              </button>
              <button type="button" role="menuitem" onClick={() => void newDocument('editor', navigate)}>
                {t('session:group.newMarkdown')}
              </button>
            </>
          ) : null}
          {accounts.length > 0 ? (
            <>
              <h3 className="menu-heading">{t('session:group.runAgent')}</h3>
              {accounts.map((a) => (
                <button key={a.id} type="button" role="menuitem" onClick={() => runOn(a.id)}>
                  {a.name}
                </button>
              ))}
            </>
          ) : null}
        </Menu>
      ) : null}
    </>
  );
}

function BiomeRow({ project, count, current, open, onToggle }: { project: ProjectRecord; count: number; current: boolean; open: boolean; onToggle(): void }) {
  const { t } = useTranslation(['nav', 'session']);
  const navigate = useNavigate();
  const { narrow } = useLayoutInfo();
  const host = useHost();
  const currentTab = useBiomePageStore((s) => tabOf(s.tabs, project.id));
  const running = useRunningStore((s) => runningIn(s.counts, project.path));
  const [renaming, setRenaming] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const openOn = (tab?: (typeof BIOME_TABS)[number]) => {
    openBiomeReporting(project, narrow, tab);
    void navigate('/live');
  };
  const imported = project.imported === true || !!project.importedFrom;
  const folderAction = () => void openProjectFolder(project.id).catch((e: unknown) => toast.error(errorText(e)));
  const actions = biomeActions(project, host);
  const labels: Record<(typeof actions)[number]['id'], string> = {
    newSession: t('projects.newSession'),
    rename: t('projects.rename'),
    openFolder: t('projects.openFolderLabel'),
    export: t('projects.export'),
    pin: t('projects.pin'),
    unpin: t('projects.unpin'),
  };
  const run: Record<(typeof actions)[number]['id'], () => void> = {
    newSession: () => openOn(),
    rename: () => setRenaming(true),
    openFolder: folderAction,
    export: folderAction,
    pin: () => void useRuntimeStore.getState().setProjectPinned(project.id, true),
    unpin: () => void useRuntimeStore.getState().setProjectPinned(project.id, false),
  };
  return (
    <li>
      <div
        className={`home-row biome ${current ? 'current' : ''}`}
        onClick={() => openOn()}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      >
        <button
          type="button"
          className="icon-button chevron"
          aria-expanded={open}
          onClick={(e) => {
            e.stopPropagation();
            onToggle();
          }}
        >
          {open ? '▾' : '▸'}
        </button>
        <span className="biome-icon" aria-hidden="true">
          {project.icon || '◆'}
        </span>
        {renaming ? (
          <InlineRename
            value={project.name}
            onDone={(name) => {
              setRenaming(false);
              const trimmed = name?.trim();
              if (trimmed && trimmed !== project.name) void useRuntimeStore.getState().renameBiome(project, trimmed);
            }}
          />
        ) : (
          <span
            className="home-title"
            title={imported && typeof project.importedFrom === 'string' ? project.importedFrom : t('projects.renameHint')}
            onDoubleClick={(e) => {
              e.stopPropagation();
              if (!host.web) setRenaming(true);
            }}
          >
            {project.name}
          </span>
        )}
        {imported ? <span className="home-badge">{t('projects.importedBadge')}</span> : null}
        {running > 0 ? (
          <span className="home-badge home-running" title={t('items.experimentsRunning', { count: running })} data-testid="biome-running">
            {running}
          </span>
        ) : null}
        <span className="home-count">{count}</span>
        {!host.readOnly ? (
          <button
            type="button"
            className="icon-button home-plus"
            aria-label={t('projects.newSessionAria', { name: project.name })}
            onClick={(e) => {
              e.stopPropagation();
              openOn();
            }}
          >
            +
          </button>
        ) : null}
      </div>
      {open ? (
        <ul className="biome-tabs">
          {BIOME_TABS.map((tab) => (
            <li key={tab}>
              <button
                type="button"
                className={`home-row tab ${tab === currentTab ? 'current' : ''}`}
                data-tour={`biome-tab-${tab}`}
                aria-current={tab === currentTab ? 'page' : undefined}
                onClick={() => openOn(tab)}
              >
                {t(`projects.tabs.${tab}`)}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {menu ? (
        <Menu at={menu} label={t('rowMenu.projectLabel')} onClose={() => setMenu(null)}>
          {actions.map((a) => (
            <button key={a.id} type="button" role="menuitem" disabled={a.disabled} onClick={run[a.id]}>
              {labels[a.id]}
            </button>
          ))}
        </Menu>
      ) : null}
    </li>
  );
}

function SessionRow({ row, wide, running, current }: { row: Row; wide: boolean; running: boolean; current: boolean }) {
  const { t } = useTranslation('nav');
  const navigate = useNavigate();
  const host = useHost();
  const finished = useInboxStore((s) => s.finished.includes(row.id));
  const projects = useRuntimeStore((s) => s.projects);
  const [renaming, setRenaming] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [moving, setMoving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const actions = sessionActions(row.id, !bindingOf(row.id), host);
  const open = (e: React.MouseEvent) => {
    e.preventDefault();
    if (wide) {
      if (e.metaKey || e.ctrlKey || e.altKey) useLayoutStore.getState().split('row', row.id);
      else useLayoutStore.getState().openSessionEphemeral(row.id, row.projectId ?? '');
    }
    void navigate(row.target);
  };
  const moveTo = (project: ProjectRecord) => {
    useRuntimeStore
      .getState()
      .moveSessionToWorkspace(row.id, project.path)
      .catch((error: unknown) => toast.error(errorText(error)));
  };
  let icon;
  if (running) icon = <Spinner className="spinner" role="status" aria-label={t('history.running')} />;
  else if (actions.fromDesktop)
    icon = (
      <span className="desktop-icon" role="img" aria-label={t('history.fromDesktop')} title={t('history.fromDesktopHint')}>
        🖥
      </span>
    );
  else
    icon = (
      <span className={row.chat ? 'chat-icon' : 'dot'} aria-hidden="true">
        {row.chat ? '💬' : ''}
      </span>
    );
  return (
    <li>
      <a
        href={row.target}
        className={`home-row session ${current ? 'current' : ''}`}
        onClick={open}
        onPointerDown={(e) => {
          if (wide) beginPaneDrag(e, { kind: 'session', sessionId: row.id });
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setMoving(false);
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      >
        {icon}
        {renaming ? (
          <InlineRename
            value={row.title}
            onDone={(name) => {
              setRenaming(false);
              const trimmed = name?.trim();
              if (trimmed && trimmed !== row.title) void useRuntimeStore.getState().renameSession(row.id, trimmed);
            }}
          />
        ) : (
          <span
            className="home-title"
            title={t('history.renameHint')}
            onDoubleClick={(e) => {
              e.preventDefault();
              if (actions.rename) setRenaming(true);
            }}
          >
            {row.title}
          </span>
        )}
        {finished ? <span className="finished-dot" role="img" aria-label={t('homeInbox.finished')} /> : null}
        {actions.remove ? (
          <button
            type="button"
            className="icon-button home-delete"
            aria-label={t('history.deleteAria', { title: row.title })}
            onClick={(e) => {
              e.preventDefault();
              e.stopPropagation();
              setDeleting(true);
            }}
          >
            ×
          </button>
        ) : null}
      </a>
      {menu ? (
        <Menu at={menu} label={t('rowMenu.sessionLabel')} onClose={() => setMenu(null)}>
          {actions.fromDesktop ? <p className="menu-hint">{t('history.fromDesktopHint')}</p> : null}
          {actions.rename ? (
            <button type="button" role="menuitem" onClick={() => setRenaming(true)}>
              {t('history.rename')}
            </button>
          ) : null}
          {actions.moveTo ? (
            <button
              type="button"
              role="menuitem"
              aria-haspopup="menu"
              aria-expanded={moving}
              onClick={(e) => {
                // The submenu opens in place; only its entries close the menu.
                e.stopPropagation();
                setMoving(!moving);
              }}
            >
              {t('history.moveTo')} ▸
            </button>
          ) : null}
          {actions.moveTo && moving ? (
            <div role="menu" aria-label={t('history.moveTo')} className="submenu">
              {projects.length === 0 ? (
                <button type="button" role="menuitem" disabled>
                  {t('history.moveToNone')}
                </button>
              ) : (
                moveTargets(projects, row).map(({ project, disabled }) => (
                  <button key={project.id} type="button" role="menuitem" disabled={disabled} onClick={() => moveTo(project)}>
                    {project.name}
                  </button>
                ))
              )}
            </div>
          ) : null}
          {actions.archive ? (
            <button type="button" role="menuitem" onClick={() => void useRuntimeStore.getState().setSessionArchived(row.id, true)}>
              {t('history.archive')}
            </button>
          ) : null}
          {actions.remove ? (
            <>
              <hr />
              <button type="button" role="menuitem" className="dangerous" onClick={() => setDeleting(true)}>
                {t('confirmDelete.deleteAction')}
              </button>
            </>
          ) : null}
        </Menu>
      ) : null}
      {deleting ? <ConfirmDelete row={row} onClose={() => setDeleting(false)} /> : null}
    </li>
  );
}

export function HomeSidebar() {
  const { t } = useTranslation(['nav', 'pages']);
  const navigate = useNavigate();
  const location = useLocation();
  const { narrow } = useLayoutInfo();
  const wide = !narrow && !hostCaps.web;
  const sessions = useRuntimeStore((s) => s.sessions);
  const sessionsStatus = useRuntimeStore((s) => s.sessionsStatus);
  const projects = useRuntimeStore((s) => s.projects);
  const engine = useEngineStore((s) => s.status);
  const runningSessions = useEngineStore((s) => s.runningSessions);
  const activeProject = useLayoutStore((s) => projectOf(s.groups.find((g) => g.id === s.activeGroupId)));
  const focusedSession = useLayoutStore((s) => findLeaf(s.tree, s.focusedLeafId)?.sessionId ?? null);
  const [biomesFolded, toggleBiomes] = useFold(PROJECTS_FOLDED_KEY);
  const [sessionsFolded, toggleSessions] = useFold(SESSIONS_FOLDED_KEY);
  const unfolded = useBiomePageStore((s) => s.unfolded);
  const host = useHost();
  const cloudOn = useCloudStore(cloudUsable);
  const cloudHistory = useCloudStore((s) => s.cloudHistoryEnabled);
  const cloud = { usable: cloudOn, history: cloudHistory };
  const [naming, setNaming] = useState(false);
  const [webDialog, setWebDialog] = useState(false);
  const [plusMenu, setPlusMenu] = useState<{ x: number; y: number } | null>(null);

  useEffect(() => {
    if (!hostCaps.cloudWeb) void useRuntimeStore.getState().refreshProjects();
    void useAccessStore.getState().load();
  }, []);

  const rows = listedRows(sessions, projects);
  const counts = new Map<string, number>();
  for (const r of rows) if (r.projectId) counts.set(r.projectId, (counts.get(r.projectId) ?? 0) + 1);
  const { shown, more } = shownBiomes(biomeOrder(projects, rows));
  const { groups, more: moreSessions } = looseGroups(rows, new Date());
  const loaded = engine === 'ready' && sessionsStatus === 'ready';
  const currentAddress = decodeURIComponent(/^\/live\/([^/]+)/.exec(location.pathname)?.[1] ?? '') || focusedSession;
  const workspace = workspaceFolder();

  const search = () => {
    if (wide) {
      useOverlayStore.getState().setJumpOpen(true);
      window.dispatchEvent(new Event(JUMP_EVENT));
    } else void navigate('/history');
  };

  let status: ReactNode = null;
  if (engine === 'connecting' || engine === 'idle') status = <p className="home-status">{t('history.connecting')}</p>;
  else if (engine === 'offline' || engine === 'error')
    status = (
      <p className="home-status" role="alert">
        {t('history.connectionUnavailable')}{' '}
        <button type="button" onClick={() => void useEngineStore.getState().reconnect()}>
          {t('history.retry')}
        </button>
      </p>
    );
  else if (sessionsStatus === 'loading') status = <p className="home-status">{t('history.loadingConversations')}</p>;
  else if (sessionsStatus === 'error')
    status = (
      <p className="home-status" role="alert">
        {t('history.loadFailed')}{' '}
        <button type="button" onClick={() => void useRuntimeStore.getState().refreshSessions()}>
          {t('history.retry')}
        </button>
      </p>
    );

  return (
    <nav className="home-sidebar" data-testid="home-sidebar">
      <div className="home-header">
        <h2>Quamor</h2>
        <button
          type="button"
          className="icon-button"
          data-tour="search"
          aria-label={t('items.search')}
          title={wide ? `${t('items.search')} (${isMacUA() ? '⌘J' : 'Ctrl+Shift+J'})` : t('items.search')}
          onClick={search}
        >
          ⌕
        </button>
      </div>
      {!host.readOnly ? <NewControl wide={wide} /> : null}
      {!hostCaps.cloudWeb ? (
        <InboxList
          onOpen={(id) => {
            const row = rows.find((x) => x.id === id);
            if (wide) useLayoutStore.getState().openSessionEphemeral(id, row?.projectId ?? '');
            void navigate(`/live/${encodeURIComponent(id)}`);
          }}
        />
      ) : null}
      {hostCaps.cloudWeb ? (
        <a className="home-item" href="/home">
          {t('items.classic')}
        </a>
      ) : null}

      {!hostCaps.cloudWeb ? (
        <section className="home-section">
          <div className="home-heading">
            <a
              href="/projects"
              title={t('projects.seeAll')}
              onClick={(e) => {
                e.preventDefault();
                void navigate('/projects');
              }}
            >
              {t('projects.heading')}
            </a>
            {!hostCaps.web ? (
              <button
                type="button"
                className="icon-button"
                data-tour="biome-new"
                aria-label={t('projects.new')}
                aria-haspopup="menu"
                onClick={(e) => {
                  const r = e.currentTarget.getBoundingClientRect();
                  setPlusMenu({ x: r.left, y: r.bottom + 4 });
                }}
              >
                +
              </button>
            ) : null}
            <button type="button" className="icon-button" aria-expanded={!biomesFolded} aria-label={t('projects.heading')} onClick={toggleBiomes}>
              {biomesFolded ? '▸' : '▾'}
            </button>
          </div>
          {plusMenu ? (
            <Menu at={plusMenu} label={t('projects.new')} onClose={() => setPlusMenu(null)}>
              <button type="button" role="menuitem" onClick={() => setNaming(true)}>
                {t('projects.menuScratch')}
              </button>
              {newBiomeEntries(host, cloud).includes('existing') ? (
                <button
                  type="button"
                  role="menuitem"
                  onClick={() =>
                    void (async () => {
                      const folder = await pickFolder();
                      if (!folder) return;
                      const made = await useRuntimeStore.getState().importProject(folder, 'copy');
                      if (made) {
                        useLayoutStore.getState().setActiveProject(made.id);
                        void navigate('/live');
                      }
                    })()
                  }
                >
                  {t('projects.menuExisting')}
                </button>
              ) : null}
              {newBiomeEntries(host, cloud).includes('web') ? (
                <button type="button" role="menuitem" onClick={() => setWebDialog(true)}>
                  {t('projects.menuWeb')}
                </button>
              ) : null}
            </Menu>
          ) : null}
          {!biomesFolded ? (
            <>
              {status}
              {projects.length === 0 && loaded && !host.readOnly ? (
                <button type="button" className="home-item" onClick={() => setNaming(true)}>
                  {t('projects.new')}
                </button>
              ) : null}
              <ul className="home-list">
                {shown.map((p) => (
                  <BiomeRow
                    key={p.id}
                    project={p}
                    count={counts.get(p.id) ?? 0}
                    current={wide ? activeProject === p.id : !!workspace && p.path === workspace}
                    open={unfolded === p.id}
                    onToggle={() => useBiomePageStore.getState().setUnfolded(unfolded === p.id ? null : p.id)}
                  />
                ))}
              </ul>
              {more > 0 ? (
                <button type="button" className="home-row more" onClick={() => void navigate('/projects')}>
                  {t('projects.seeAll')} <span className="home-count">+{more}</span>
                </button>
              ) : null}
            </>
          ) : null}
        </section>
      ) : null}

      <section className="home-section">
        <div className="home-heading">
          <a
            href="/conversations"
            title={t('conversations.seeAll')}
            onClick={(e) => {
              e.preventDefault();
              void navigate('/conversations');
            }}
          >
            {t('conversations.heading')}
          </a>
          <button type="button" className="icon-button" aria-expanded={!sessionsFolded} aria-label={t('conversations.heading')} onClick={toggleSessions}>
            {sessionsFolded ? '▸' : '▾'}
          </button>
        </div>
        {!sessionsFolded ? (
          <>
            {hostCaps.cloudWeb ? status : null}
            {loaded && groups.length === 0 ? <p className="muted home-status">{t('history.empty')}</p> : null}
            {groups.map((g) => (
              <div key={g.group} className="home-age">
                <h3>{t(`history.groups.${g.group}`)}</h3>
                <ul className="home-list">
                  {g.rows.map((r) => (
                    <SessionRow key={r.id} row={r} wide={wide} running={runningSessions[r.id] === true} current={currentAddress === r.id} />
                  ))}
                </ul>
              </div>
            ))}
            {moreSessions > 0 ? (
              <button type="button" className="home-row more" onClick={() => void navigate('/conversations')}>
                {t('conversations.seeAll')} <span className="home-count">+{moreSessions}</span>
              </button>
            ) : null}
          </>
        ) : null}
      </section>
      {naming ? <NameDialog onClose={() => setNaming(false)} /> : null}
      {webDialog ? <WebWorkspacesDialog onClose={() => setWebDialog(false)} /> : null}
    </nav>
  );
}
