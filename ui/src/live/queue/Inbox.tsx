// The inbox: conversations that finished, wait for an answer or need their queue looked at
// while the user looked elsewhere. `InboxList` draws it (in the sidebar or as the galaxy's
// popover); `InboxWatcher`, mounted once per main window, fills the finished list.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation, type KeysUnder } from '../../i18n';
import { useLocation } from 'react-router';
import { useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { hostCaps } from '../../bridge/host';
import { useHelpStore } from '../../shell/help/helpStore';
import { useLayoutInfo } from '../../shell/layoutInfo';
import { useLayoutStore } from '../layout/layoutStore';
import { endedRootTurns, inboxEntries, newlyFinished, parentMap, sessionsOnScreen, type InboxKind } from './inboxEntries';
import { useInboxStore } from './inboxStore';

const KIND_KEY: Record<InboxKind, KeysUnder<'session:lc.inbox.kind.'>> = {
  running: 'working',
  waiting: 'waiting',
  attention: 'attention',
  finished: 'finished',
};

// Child → parent: the list's sub-conversations and the client's delegated children.
function useParents(): Record<string, string> {
  const sessions = useRuntimeStore((s) => s.sessions);
  const tasks = useRuntimeStore((s) => s.agentTasks);
  return useMemo(() => {
    const known: Record<string, string> = {};
    for (const t of tasks ?? []) if (t.childSessionId) known[t.childSessionId] = t.parentSessionId;
    return parentMap(
      sessions.map((x) => ({ id: x.id, parentID: x.parentId ?? null })),
      known,
    );
  }, [sessions, tasks]);
}

function useEntries(withRunning: boolean) {
  const sessions = useRuntimeStore((s) => s.sessions);
  const questions = useRuntimeStore((s) => s.questions);
  const permissions = useRuntimeStore((s) => s.permissions);
  const queues = useRuntimeStore((s) => s.queuedPrompts);
  const running = useEngineStore((s) => s.runningSessions);
  const finished = useInboxStore((s) => s.finished);
  const parents = useParents();
  const entries = useMemo(
    () =>
      inboxEntries({
        sessions: sessions.map((x) => ({ id: x.id, title: x.title, parentID: x.parentId ?? null })),
        parents,
        waiting: [...Object.values(questions), ...Object.values(permissions)].map((r) => r.sessionId),
        queues,
        running: new Set(Object.keys(running).filter((id) => running[id])),
        finished,
        withRunning,
      }),
    [sessions, parents, questions, permissions, queues, running, finished, withRunning],
  );
  return entries;
}

export function InboxList(props: { popover?: boolean; onOpen(sessionId: string): void }) {
  const { t } = useTranslation('session');
  const entries = useEntries(!!props.popover);
  if (entries.length === 0) return props.popover ? <p className="lc-muted">{t('lc.inbox.empty')}</p> : null;
  return (
    <section className="lc-card lc-inbox" aria-label={t('lc.inbox.title')}>
      <header>
        <strong>{t('lc.inbox.title')}</strong> <span className="lc-muted">{entries.length}</span>
        {entries.some((e) => e.kind === 'finished') && (
          <button type="button" onClick={() => useInboxStore.getState().clearFinished()}>
            {t('lc.inbox.markAllRead')}
          </button>
        )}
      </header>
      <ul className="lc-inbox-list">
        {entries.map((e) => (
          <li key={e.sessionId}>
            <button
              type="button"
              data-kind={e.kind}
              aria-label={props.popover ? undefined : `${e.title} · ${t(`lc.inbox.kind.${KIND_KEY[e.kind]}`)}`}
              onClick={() => props.onOpen(e.sessionId)}
            >
              <span className={`lc-inbox-dot lc-inbox-${e.kind}`} aria-hidden />
              <span className="lc-inbox-title">{e.title}</span>
              {props.popover && <span className="lc-muted"> {t(`lc.inbox.kind.${KIND_KEY[e.kind]}`)}</span>}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function useWindowHidden(): boolean {
  const [hidden, setHidden] = useState(() => document.visibilityState === 'hidden');
  useEffect(() => {
    const update = () => setHidden(document.visibilityState === 'hidden');
    document.addEventListener('visibilitychange', update);
    return () => document.removeEventListener('visibilitychange', update);
  }, []);
  return hidden;
}

// The conversations the window shows now, as one stable list.
function useOnScreen(): readonly string[] {
  const hidden = useWindowHidden();
  const { pathname } = useLocation();
  const { narrow } = useLayoutInfo();
  const tree = useLayoutStore((s) => s.tree);
  const focusedLeafId = useLayoutStore((s) => s.focusedLeafId);
  const zoomedLeafId = useLayoutStore((s) => s.zoomedLeafId);
  const current = useRuntimeStore((s) => s.currentId);
  const key = sessionsOnScreen({ hidden, path: pathname, tree, focusedLeafId, zoomedLeafId, single: narrow || hostCaps.web, current }).join('\n');
  return useMemo(() => (key ? key.split('\n') : []), [key]);
}

// Conversations whose root turn ended while they were not on screen enter the finished list;
// those on screen leave it. Mounted once per main window, whichever section shows.
export function InboxWatcher(): null {
  const onScreen = useOnScreen();
  const running = useEngineStore((s) => s.runningSessions);
  const queues = useRuntimeStore((s) => s.queuedPrompts);
  const help = useHelpStore((s) => s.conversation?.id ?? null);
  const parents = useParents();
  const before = useRef<{ running: Set<string>; dispatching: Set<string> }>({ running: new Set(), dispatching: new Set() });
  const shown = useMemo(() => new Set(onScreen), [onScreen]);

  useEffect(() => {
    void useRuntimeStore.getState().loadQueuedPrompts();
  }, []);

  useEffect(() => {
    const now = new Set(Object.keys(running).filter((id) => running[id]));
    const dispatching = new Set(Object.keys(queues).filter((id) => queues[id].some((i) => i.state === 'dispatching')));
    const ended = new Set(endedRootTurns(before.current.running, now, parents));
    // A queue that was delivering and is now empty also ends a turn.
    for (const id of before.current.dispatching) if (!now.has(id) && !parents[id] && (queues[id] ?? []).length === 0) ended.add(id);
    before.current = { running: now, dispatching };
    // The help conversation is the client's own: its answers are read in the drawer.
    useInboxStore.getState().addFinished(newlyFinished(ended, shown, queues, new Set(help ? [help] : [])));
  }, [running, queues, parents, shown, help]);

  useEffect(() => {
    useInboxStore.getState().markRead([...shown]);
  }, [shown]);
  return null;
}

// Over the galaxy the inbox is a bell button with its count; the list opens as a popover
// and closes on Escape, on a press outside it, or when a conversation is opened from it.
export function InboxButton(props: { onOpen(sessionId: string): void }) {
  const { t } = useTranslation('session');
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  // The popover form counts the conversations at work as well.
  const count = useEntries(true).length;
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  return (
    <div className="lc-inbox-button" ref={box}>
      <button type="button" aria-expanded={open} aria-haspopup="dialog" onClick={() => setOpen(!open)}>
        <span aria-hidden>🔔</span> {t('lc.inbox.title')} <span className="lc-muted">{count}</span>
      </button>
      {open && (
        <div className="lc-inbox-popover" role="dialog" aria-label={t('lc.inbox.title')}>
          <InboxList
            popover
            onOpen={(id) => {
              setOpen(false);
              props.onOpen(id);
            }}
          />
        </div>
      )}
    </div>
  );
}
