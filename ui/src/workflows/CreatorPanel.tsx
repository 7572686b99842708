// The workflow creator: a small conversation with the "workflow-builder" agent inside the
// editor. Each request goes with the current definition; the agent's proposal is shown on
// the map as a preview and changes the workflow only through "Apply" (with "Undo").
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { workflowAgentsFolder } from '../bridge/commands';
import type { EngineClient } from '../agents/engine/client';
import { messageId } from '../agents/engine/ids';
import { debugLog, followFolder, useEngineStore } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import { ConversationRequests } from './ConversationRequests';
import { applyProposal, creatorPrompt, extractProposal, NOT_OFFERED, type OfferedAgent } from './creator';
import { workflowJson, type Workflow } from './definition';
import { createConversation, engineModels } from './runner';
import { prepareFolder, turnOutcome, waitForTurn } from './turn';

export const BUILDER = 'workflow-builder';
type State = 'working' | 'done' | 'failed' | 'stopped';
interface Exchange {
  request: string;
  shown: string;
  state: State;
  prose: string;
  proposal: Workflow | null;
}

export function offeredAgents(): OfferedAgent[] {
  return useEngineStore
    .getState()
    .catalog.agents.filter((a) => !NOT_OFFERED.has(a.id) && !a.hidden && a.mode !== 'subagent')
    .map((a) => ({ name: a.id, label: a.id.charAt(0).toUpperCase() + a.id.slice(1), description: a.description }));
}

export function CreatorPanel(props: {
  workflow: Workflow;
  update: (change: (d: Workflow) => Workflow) => void;
  onPreview: (proposal: Workflow | null) => void;
  initial?: { request: string; title: string } | null;
  onInitialSent?: () => void;
}) {
  const { t } = useTranslation('pages');
  const ready = useEngineStore((s) => s.status === 'ready');
  const [history, setHistory] = useState<{ shown: string; prose: string }[]>([]);
  const [current, setCurrent] = useState<Exchange | null>(null);
  const currentRef = useRef<Exchange | null>(null);
  currentRef.current = current;
  const [applied, setApplied] = useState<{ before: Workflow; after: Workflow } | null>(null);
  const [text, setText] = useState('');
  const conversation = useRef<{ client: EngineClient; sessionId: string; folder: string; release: () => void } | null>(null);
  const stop = useRef<AbortController | null>(null);
  const defRef = useRef(props.workflow);
  defRef.current = props.workflow;
  const logEnd = useRef<HTMLDivElement | null>(null);
  const sessionId = conversation.current?.sessionId ?? null;
  const waiting = useRuntimeStore((s) => Object.keys(s.questions).length + Object.keys(s.permissions).length);

  const send = useCallback(
    async (request: string, shown: string) => {
      if (!request.trim() || stop.current || useEngineStore.getState().status !== 'ready') return;
      const before = currentRef.current;
      if (before?.state === 'done') setHistory((h) => [...h, { shown: before.shown, prose: before.prose }]);
      setCurrent({ request, shown, state: 'working', prose: '', proposal: null });
      props.onPreview(null);
      const abort = new AbortController();
      stop.current = abort;
      const finish = (next: Partial<Exchange>) => setCurrent((c) => (c ? { ...c, ...next } : c));
      try {
        const def = defRef.current;
        if (!conversation.current) {
          const folder = await workflowAgentsFolder(def.id);
          const hold = followFolder(folder);
          if (!hold.client) {
            hold.release();
            throw new Error('engine');
          }
          await prepareFolder(hold.client);
          const id = await createConversation(hold.client, def.name, { workflow: def.id, builder: true }, abort.signal);
          if (abort.signal.aborted) {
            await hold.client.abortSession(id).catch(() => undefined);
            hold.release();
            throw new Error('stopped');
          }
          useRuntimeStore.getState().followWorkflowRun(id, { directory: folder, name: def.name });
          hold.release();
          conversation.current = { client: hold.client, sessionId: id, folder, release: () => useRuntimeStore.getState().followWorkflowRun(id, null) };
        }
        const { client, sessionId: id, folder } = conversation.current;
        const models = engineModels();
        const stored = useRuntimeStore.getState().sessionModels[`${BUILDER}/${def.id}`];
        const model = stored ?? models.agentModels?.[BUILDER] ?? models.defaultModel ?? undefined;
        const agents = offeredAgents();
        await client.bindTurn(id, BUILDER, model ?? undefined);
        const busyBefore = client.sessionTimes(id).busy;
        const promptId = messageId();
        await client.sendPrompt(id, creatorPrompt(def, request, agents), { messageID: promptId, signal: abort.signal, folder });
        const after = await waitForTurn(() => client, id, promptId, busyBefore, abort.signal);
        const outcome = turnOutcome(after);
        if (outcome.error || !outcome.answered) throw new Error(outcome.error ?? 'noAnswer');
        const extracted = extractProposal(
          outcome.text,
          defRef.current,
          agents.map((a) => a.name),
        );
        if (abort.signal.aborted) return finish({ state: 'stopped' });
        if (extracted.invalid) throw new Error('Invalid workflow proposal');
        finish({ state: 'done', prose: extracted.prose, proposal: extracted.proposal });
        props.onPreview(extracted.proposal);
      } catch (error) {
        debugLog(`workflow creator: the request failed: ${error instanceof Error ? error.message : String(error)}`);
        finish({ state: abort.signal.aborted ? 'stopped' : 'failed', prose: '', proposal: null });
      } finally {
        if (stop.current === abort) stop.current = null;
      }
    },
    [props],
  );

  // The request made from a conversation is sent once, as soon as the engine is ready.
  const initialSent = useRef(false);
  useEffect(() => {
    if (!props.initial || initialSent.current || !ready) return;
    initialSent.current = true;
    void send(props.initial.request, t('workflows.creator.fromConversation', { name: props.initial.title }));
    props.onInitialSent?.();
  }, [props, ready, send, t]);

  // Closing the editor stops the creator's work and ends following its conversation.
  useEffect(
    () => () => {
      stop.current?.abort();
      const c = conversation.current;
      if (c) {
        void c.client.abortSession(c.sessionId).catch(() => undefined);
        c.release();
      }
    },
    [],
  );

  // Braces: newer engines answer scrollIntoView with a promise, which is no effect clean-up.
  useEffect(() => {
    logEnd.current?.scrollIntoView?.({ block: 'end' });
  }, [history, current, waiting]);

  const working = current?.state === 'working';
  // "Undo" stays while the workflow is still exactly what the apply made.
  const stillApplied = applied && workflowJson(props.workflow) === workflowJson(applied.after);
  return (
    <aside className="workflow-creator" aria-label={t('workflows.creator.title')} data-creator={current?.state ?? 'idle'}>
      <div className="workflow-creator-handle" title={t('workflows.creator.move')}>
        {t('workflows.creator.title')}
      </div>
      <div className="workflow-creator-log" role="log" aria-label={t('workflows.creator.title')}>
        {history.map((h, i) => (
          <div key={i} className="creator-exchange">
            <p className="creator-request">{h.shown}</p>
            {h.prose ? <p className="creator-prose">{h.prose}</p> : null}
          </div>
        ))}
        {current ? (
          <div className="creator-exchange">
            <p className="creator-request">{current.shown}</p>
            {current.state === 'working' ? <p className="muted">{t('workflows.creator.working')}</p> : null}
            {current.state === 'failed' ? (
              <p className="error" role="alert">
                {t('workflows.creator.failed')}
              </p>
            ) : null}
            {current.state === 'done' && current.prose ? <p className="creator-prose">{current.prose}</p> : null}
            {current.state === 'failed' || current.state === 'stopped' ? (
              <button type="button" onClick={() => void send(current.request, current.shown)}>
                {t('workflows.creator.tryAgain')}
              </button>
            ) : null}
            {current.proposal ? (
              <div className="gate-actions">
                <button
                  type="button"
                  className="primary"
                  onClick={() => {
                    const before = defRef.current;
                    const after = applyProposal(before, current.proposal!, Date.now());
                    props.update(() => after);
                    setApplied({ before, after: { ...after, id: before.id } });
                    props.onPreview(null);
                    setCurrent({ ...current, proposal: null });
                  }}
                >
                  {t('workflows.creator.apply')}
                </button>
                <button
                  type="button"
                  onClick={() => {
                    props.onPreview(null);
                    setCurrent({ ...current, proposal: null });
                  }}
                >
                  {t('workflows.creator.dismiss')}
                </button>
              </div>
            ) : null}
          </div>
        ) : null}
        {stillApplied ? (
          <button
            type="button"
            onClick={() => {
              const back = applied.before;
              props.update(() => back);
              setApplied(null);
            }}
          >
            {t('workflows.editor.undo')}
          </button>
        ) : null}
        <ConversationRequests sessionId={sessionId} />
        <div ref={logEnd} />
      </div>
      <form
        className="workflow-creator-composer"
        onSubmit={(e) => {
          e.preventDefault();
          const request = text;
          setText('');
          void send(request, request);
        }}
      >
        <textarea
          aria-label={t('workflows.creator.describe')}
          placeholder={t('workflows.creator.placeholder')}
          value={text}
          rows={2}
          disabled={!ready || working}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              e.currentTarget.form?.requestSubmit();
            }
          }}
        />
        {working ? (
          <button
            type="button"
            onClick={() => {
              stop.current?.abort();
              const c = conversation.current;
              if (c) void c.client.abortSession(c.sessionId).catch(() => undefined);
            }}
          >
            {t('workflows.editor.stop')}
          </button>
        ) : (
          <button type="submit" disabled={!ready || !text.trim()}>
            {t('workflows.creator.send')}
          </button>
        )}
      </form>
    </aside>
  );
}
