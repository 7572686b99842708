// The Live screen: the active screen of the pane layout with its tabs, the recently
// active screens kept mounted behind it, and the address kept in step with the panes.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useLocation, useNavigate, useParams } from 'react-router';
import { hostCaps } from '../../bridge/host';
import { syncFolderClients, useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { addressToPanes, applyAddressStep, panesToAddress } from '../../live/layout/address';
import { useConfirmStore } from '../../live/layout/confirmStore';
import { useLayoutStore } from '../../live/layout/layoutStore';
import { ScreenView } from '../../live/layout/PaneTree';
import { ScreenTabs } from '../../live/layout/ScreenTabs';
import { LinkMenuLayer } from '../../live/terminal/LinkMenu';
import { findLeaf, LAID_OUT_SCREENS, leaves, RECENT_SCREENS, recentScreens, type Group } from '../../live/layout/tree';
import { inside } from '../../agents/conversation/workspaces';
import { useLayoutInfo } from '../../shell/layoutInfo';
import { isExperimentRoute } from '../../shell/sections';
import '../../live/layout/layout.css';
import { withoutTrailingSlash } from '../../base/paths';

const RECONCILE_MS = 15000;

function ConfirmDialog() {
  const { t } = useTranslation('common');
  const question = useConfirmStore((s) => s.question);
  const confirmRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (question) confirmRef.current?.focus();
  }, [question]);
  if (!question) return null;
  const close = () => useConfirmStore.getState().ask(null);
  return (
    <div
      className="dialog-backdrop"
      onClick={close}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          close();
        }
      }}
    >
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby="pane-confirm-title" onClick={(e) => e.stopPropagation()}>
        <h2 id="pane-confirm-title">{question.title}</h2>
        <p>{question.body}</p>
        <div className="row-end">
          <button type="button" onClick={close}>
            {t('actions.cancel')}
          </button>
          <button
            type="button"
            className="primary danger"
            ref={confirmRef}
            onClick={() => {
              close();
              question.confirm();
            }}
          >
            {question.action}
          </button>
        </div>
      </div>
    </div>
  );
}

// Keeps the address and the panes in step: a new address moves the panes, a new focused
// conversation moves the address.
function useAddressSync(single: boolean) {
  const { sessionId } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const focusedSession = useLayoutStore((s) => findLeaf(s.tree, s.focusedLeafId)?.sessionId ?? null);
  const addressSession = sessionId ?? null;

  useEffect(() => {
    applyAddressStep(addressToPanes(useLayoutStore.getState(), addressSession));
  }, [addressSession]);

  useEffect(() => {
    // On the experiment routes the address names the focused conversation there.
    const next = panesToAddress(focusedSession, addressSession, isExperimentRoute(location.pathname) ? '/experiment' : '/live');
    if (next && next !== location.pathname) void navigate(next, { replace: !addressSession });
    // Only the focused pane changing moves the address.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusedSession]);

  // The focused pane's conversation becomes the store's current one.
  useEffect(() => {
    if (focusedSession && useRuntimeStore.getState().currentId !== focusedSession) {
      void useRuntimeStore.getState().openSession(focusedSession);
    }
  }, [focusedSession]);
  void single;
}

function useSessionUpkeep() {
  const sessions = useRuntimeStore((s) => s.sessions);
  const running = useEngineStore((s) => Object.values(s.runningSessions).some(Boolean));
  useEffect(() => {
    if (sessions.length > 0) useLayoutStore.getState().pruneSessions(new Set(sessions.map((s) => s.id)));
  }, [sessions]);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => void useRuntimeStore.getState().reconcileRunning(), RECONCILE_MS);
    return () => clearInterval(timer);
  }, [running]);
}

// The project a screen belongs to: that of its first conversation pane, else the one
// holding a terminal's folder or a files pane's path.
function screenProject(group: Group): string | null {
  const { sessions, projects } = useRuntimeStore.getState();
  const folderProject = (folder: string | undefined) => (folder ? (projects.find((p) => inside(withoutTrailingSlash(folder), p.path))?.id ?? null) : null);
  for (const leaf of leaves(group.tree)) {
    if (leaf.sessionId && !leaf.content) {
      const dir = sessions.find((s) => s.id === leaf.sessionId)?.directory;
      if (dir) return projects.find((p) => withoutTrailingSlash(p.path) === withoutTrailingSlash(dir))?.id ?? '';
    }
  }
  for (const leaf of leaves(group.tree)) {
    const c = leaf.content;
    const found = c?.kind === 'terminal' ? folderProject(c.cwd) : c?.kind === 'files' ? folderProject(c.path) : null;
    if (found) return found;
  }
  return null;
}

// Screens get their projects once the project list is known; only the first pass moves
// screens whose project vanished.
function useProjectUpkeep() {
  const projects = useRuntimeStore((s) => s.projects);
  const first = useRef(true);
  useEffect(() => {
    if (projects.length === 0) return;
    useLayoutStore.getState().reconcileProjects(new Set(projects.map((p) => p.id)), screenProject, first.current);
    first.current = false;
  }, [projects]);
}

// On a wide window, the other conversations of the active screen load their history and
// the folders of every shown conversation keep their event streams open.
function useShownConversations(single: boolean) {
  const ready = useEngineStore((s) => s.status === 'ready');
  const tree = useLayoutStore((s) => s.tree);
  const focused = useLayoutStore((s) => s.focusedLeafId);
  const sessions = useRuntimeStore((s) => s.sessions);
  const loaded = useRef(new Set<string>());
  useEffect(() => {
    if (!ready || single) return;
    const shown = leaves(tree).filter((l) => l.sessionId && !l.content);
    const folders = new Set<string>();
    for (const leaf of shown) {
      const dir = sessions.find((s) => s.id === leaf.sessionId)?.directory;
      if (dir) folders.add(dir);
      if (leaf.id !== focused && !loaded.current.has(leaf.sessionId!)) {
        loaded.current.add(leaf.sessionId!);
        void useRuntimeStore.getState().loadHistory(leaf.sessionId!);
      }
    }
    syncFolderClients(folders);
  }, [ready, single, tree, focused, sessions]);
}

export function LiveScreen() {
  const { narrow } = useLayoutInfo();
  // The experiment routes show the focused pane alone, full size, in manipulation mode.
  const single = narrow || hostCaps.web || isExperimentRoute(useLocation().pathname);
  const groups = useLayoutStore((s) => s.groups);
  const activeId = useLayoutStore((s) => s.activeGroupId);
  const tree = useLayoutStore((s) => s.tree);
  const [recent, setRecent] = useState<string[]>([activeId]);

  useAddressSync(single);
  useSessionUpkeep();
  useProjectUpkeep();
  useShownConversations(single);

  // An active screen left without panes gets a fresh blank one.
  useEffect(() => {
    if (!tree) useLayoutStore.getState().reset(null);
  }, [tree, activeId]);

  useEffect(() => {
    setRecent((list) => recentScreens(list, activeId, RECENT_SCREENS).filter((id) => groups.some((g) => g.id === id)));
  }, [activeId, groups]);

  const shown = recent.includes(activeId) ? recent : [activeId, ...recent];
  return (
    <section className="screen live-screen" data-screen="live" data-testid="live-screen">
      {!single ? <ScreenTabs /> : null}
      <div className="live-layers">
        {shown.map((id, rank) => {
          const group = groups.find((g) => g.id === id);
          if (!group) return null;
          // The active screen is visible; the next few stay laid out but unpainted, so
          // their panes keep scroll positions; older recent ones stay mounted, unlaid.
          const layer = rank === 0 ? 'visible' : rank < LAID_OUT_SCREENS ? 'hidden' : 'parked';
          return (
            <div key={id} className={`live-layer live-layer-${layer}`} data-group={id} aria-hidden={rank !== 0}>
              <ScreenView group={group} visible={rank === 0} single={single} />
            </div>
          );
        })}
      </div>
      <ConfirmDialog />
      <LinkMenuLayer />
    </section>
  );
}
