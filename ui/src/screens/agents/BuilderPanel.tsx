// The builder conversation beside a live editor (the agent editor and the custom connector
// dialog): a conversation with the builder agent whose every message carries the form as
// the turn's system context and a new revision. The panel draws the conversation and hands
// its blocks to the editor, which reads the builder's proposals and merges them into the
// form; it never changes the form itself. The builder proposes through its tool where the
// turn is offered it (the engine's root road), and through one fenced block of its message
// elsewhere: on an outside agent, and on the engine's `/api` road, which offers only the
// engine's built-in tools.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { bindingOf } from '../../agents/acp/bindings';
import type { Block } from '../../agents/conversation/thread';
import { getClient, useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { hostCaps } from '../../bridge/host';
import { useTranslation } from '../../i18n';
import { ModelPicker } from '../../live/composer/ModelPicker';
import '../../live/composer/composer.css';
import { RuntimePicker } from '../../live/conversation/PaneControls';
import { Thread, type ThreadHandlers } from '../../live/thread/Thread';
import './agents.css';

export interface BuilderTexts {
  title: string;
  greeting: string;
  intro: string;
  placeholder: string;
  working: string;
}

export interface BuilderPanelProps {
  kind: 'agent' | 'connector';
  jobAgent: string;
  texts: BuilderTexts;
  // A conversation to continue (the one linked to the connector being edited).
  sessionId?: string | null;
  // The system context of a message with this revision; `fenced` when the builder must
  // propose in a fenced block of its message rather than through its tool.
  contextFor(revision: string, fenced: boolean): string;
  // A message is about to go out with this revision: the form becomes the baseline.
  onSend(revision: string): void;
  onCreated?(sessionId: string): void;
  // The conversation's blocks as they change; fenced proposals are read from them only while
  // no reply runs.
  onBlocks(blocks: readonly Block[], info: { fenced: boolean; running: boolean }): void;
  // How a block is drawn: null leaves it out.
  draw(block: Block, index: number, fenced: boolean): Block | null;
  // The last outcome of a proposal, shown until the next message.
  status: string | null;
  onWorking?(working: boolean): void;
}

const NO_BLOCKS: readonly Block[] = [];
const HANDLERS: ThreadHandlers = {};
// A running builder reply is reconciled with the engine this often, in case its end was missed.
const RECONCILE_MS = 15000;
// The conversation follows new blocks while the reader is this close to its bottom.
const FOLLOW_PX = 80;

export function BuilderPanel(props: BuilderPanelProps) {
  const { t } = useTranslation('pages');
  const [draftKey] = useState(() => `draft:${props.kind}-editor-${crypto.randomUUID()}`);
  const [sessionId, setSessionId] = useState<string | null>(props.sessionId ?? null);
  const key = sessionId ?? draftKey;
  const blocks = useRuntimeStore((s) => s.threads[key]?.blocks) ?? NO_BLOCKS;
  const sending = useRuntimeStore((s) => s.sendingSessions[key] === true);
  const draftAgent = useRuntimeStore((s) => s.draftAgents[draftKey] ?? null);
  const switching = useRuntimeStore((s) => s.switching);
  const running = useEngineStore((s) => (sessionId ? s.runningSessions[sessionId] === true : false));
  const ready = useEngineStore((s) => s.status === 'ready' && !s.switching);
  const outside = sessionId ? !!bindingOf(sessionId) : !!draftAgent;
  // The builder's tool is offered only to a turn on the root road, which a turn takes once
  // the client's root stream is open; the road of the last message sent decides how its
  // proposal is read.
  const roadFenced = () => outside || !getClient()?.rootRoadOpen();
  const [fencedAtSend, setFencedAtSend] = useState<boolean | null>(null);
  const fenced = fencedAtSend ?? roadFenced();
  const working = running || sending;
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const { onBlocks, onWorking, jobAgent } = props;

  // The draft works on the builder from the start, so its first message goes to it.
  useEffect(() => {
    useRuntimeStore.getState().setJobAgent(draftKey, jobAgent);
  }, [draftKey, jobAgent]);

  // A linked conversation shows its history.
  useEffect(() => {
    if (props.sessionId) void useRuntimeStore.getState().loadHistory(props.sessionId);
  }, [props.sessionId]);

  useEffect(() => onBlocks(blocks, { fenced, running: working }), [blocks, fenced, working, onBlocks]);
  useEffect(() => onWorking?.(working), [working, onWorking]);

  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => void useRuntimeStore.getState().reconcileRunning(), RECONCILE_MS);
    return () => clearInterval(timer);
  }, [running]);

  // Follows the conversation while the reader stays near its bottom.
  const near = useRef(true);
  useEffect(() => {
    const el = body.current;
    if (el && near.current) el.scrollTop = el.scrollHeight;
  }, [blocks]);

  const drawn = useMemo(() => {
    const out: Block[] = [];
    blocks.forEach((b, i) => {
      const shown = props.draw(b, i, fenced);
      if (shown) out.push(shown);
    });
    return out;
    // `draw` reads the editor's applied proposals, which change with the blocks.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [blocks, fenced, props.draw]);

  const send = async () => {
    const message = text.trim();
    if (!message || working || switching || !ready) return;
    setError(null);
    const revision = crypto.randomUUID();
    props.onSend(revision);
    const store = useRuntimeStore.getState();
    store.setJobAgent(key, jobAgent);
    useRuntimeStore.setState({ error: null });
    setText('');
    const fencedNow = roadFenced();
    setFencedAtSend(fencedNow);
    const result = await store.sendPrompt(message, sessionId, { draftKey, editor: { context: props.contextFor(revision, fencedNow), fenced: fencedNow } });
    if (!sessionId && result.sessionId) {
      setSessionId(result.sessionId);
      props.onCreated?.(result.sessionId);
    }
    if (!result.attempted) {
      setText(message);
      setError(useRuntimeStore.getState().error ?? t('agentBuilder.sendFailed'));
    }
  };

  return (
    <section className="builder-panel" aria-label={props.texts.title} data-testid={`${props.kind}-builder-panel`}>
      <header className="builder-panel-head">
        <strong>{props.texts.title}</strong>
        {hostCaps.desktop ? <RuntimePicker sessionId={sessionId} draftKey={draftKey} working={working} draftInChat={false} /> : null}
      </header>
      <div
        className="builder-panel-body"
        ref={body}
        onScroll={(e) => {
          const el = e.currentTarget;
          near.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_PX;
        }}
      >
        {drawn.length === 0 ? (
          <div className="builder-panel-greeting">
            <h3>{props.texts.greeting}</h3>
            <p className="muted">{props.texts.intro}</p>
          </div>
        ) : (
          <Thread blocks={drawn} streaming={working} desktop={hostCaps.desktop} handlers={HANDLERS} />
        )}
      </div>
      {props.status ? (
        <p className="builder-panel-status" role="status">
          {props.status}
        </p>
      ) : null}
      {working ? <p className="muted builder-panel-working">{props.texts.working}</p> : null}
      {error ? (
        <p className="error" role="alert">
          {error}
        </p>
      ) : null}
      <form
        className="builder-panel-composer"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <textarea
          aria-label={t('agentBuilder.message')}
          rows={3}
          value={text}
          placeholder={props.texts.placeholder}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
        />
        {/* The engine's model for this conversation; an outside agent keeps its own. */}
        {outside ? null : <ModelPicker sessionId={sessionId} draftKey={draftKey} accountMenu={false} />}
        {working && sessionId ? (
          <button type="button" onClick={() => void useRuntimeStore.getState().interrupt(sessionId)}>
            {t('agentBuilder.stop')}
          </button>
        ) : (
          <button type="submit" className="primary" disabled={!text.trim() || working || switching || !ready}>
            {t('agentBuilder.send')}
          </button>
        )}
      </form>
    </section>
  );
}

// On a phone-sized layout the form and the builder are two tabs; the arrow keys, Home and End
// move between them.
export function EditorTabs(props: { tab: 0 | 1; onTab(tab: 0 | 1): void; labels: [string, string] }) {
  const keys = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = e.key === 'ArrowRight' || e.key === 'End' ? 1 : e.key === 'ArrowLeft' || e.key === 'Home' ? 0 : null;
    if (next === null) return;
    e.preventDefault();
    props.onTab(next);
    (e.currentTarget.children[next] as HTMLElement | undefined)?.focus();
  };
  return (
    <div className="builder-tabs" role="tablist" onKeyDown={keys}>
      {props.labels.map((label, i) => (
        <button
          key={label}
          type="button"
          role="tab"
          aria-selected={props.tab === i}
          tabIndex={props.tab === i ? 0 : -1}
          onClick={() => props.onTab(i as 0 | 1)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
