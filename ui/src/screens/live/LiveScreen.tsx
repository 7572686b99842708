// The Live screen: the active screen of the pane layout with its tabs, the recently
// active screens kept mounted behind it, and the address kept in step with the panes.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate, useParams } from 'react-router';
import { isWebClient } from '../../bridge/host';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { addressToPanes, applyAddressStep, panesToAddress } from '../../live/layout/address';
import { useConfirmStore } from '../../live/layout/confirmStore';
import { useLayoutStore } from '../../live/layout/layoutStore';
import { ScreenView } from '../../live/layout/PaneTree';
import { ScreenTabs } from '../../live/layout/ScreenTabs';
import { LinkMenuLayer } from '../../live/terminal/LinkMenu';
import { findLeaf, LAID_OUT_SCREENS, RECENT_SCREENS, recentScreens } from '../../live/layout/tree';
import { useLayoutInfo } from '../../shell/layoutInfo';
import '../../live/layout/layout.css';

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
    const next = panesToAddress(focusedSession, addressSession);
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
  const running = useRuntimeStore((s) => Object.keys(s.sendingSessions).length > 0);
  useEffect(() => {
    if (sessions.length > 0) useLayoutStore.getState().pruneSessions(new Set(sessions.map((s) => s.id)));
  }, [sessions]);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => void useRuntimeStore.getState().reconcileRunning(), RECONCILE_MS);
    return () => clearInterval(timer);
  }, [running]);
}

export function LiveScreen() {
  const { narrow } = useLayoutInfo();
  const single = narrow || isWebClient;
  const groups = useLayoutStore((s) => s.groups);
  const activeId = useLayoutStore((s) => s.activeGroupId);
  const tree = useLayoutStore((s) => s.tree);
  const [recent, setRecent] = useState<string[]>([activeId]);

  useAddressSync(single);
  useSessionUpkeep();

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
