// A question to a biome's brain from its galaxy's bar: the knowledge agent answers it in a
// conversation of its own in the biome's folder, which the galaxy follows while it reads
// (the documents read light up) and whose answer it shows under the bar.
import { useMemo, useState } from 'react';
import { Pulse } from '../base/motion';
import { useNavigate } from 'react-router';
import { useTranslation } from '../i18n';
import { ASK_DRAFT_PREFIX, useRuntimeStore } from '../agents/runtimeStore';
import { useEngineStore } from '../agents/engineStore';
import { useCloudStore } from '../agents/cloudStore';
import { displayName } from '../agents/conversation/roster';
import type { ProjectRecord } from '../bridge/commands';
import { answerLead, askState, type AskState } from './viewLogic';

export interface BrainQuestion {
  canAsk: boolean;
  // A question is being answered: the field is read-only and its button stops it.
  busy: boolean;
  state: AskState | null;
  sessionId: string | null;
  agent: string;
  ask(text: string): void;
  stop(): void;
  close(): void;
}

export function useBrainQuestion(biome: ProjectRecord | null): BrainQuestion {
  const { t } = useTranslation();
  const [asked, setAsked] = useState<{ text: string; sessionId: string | null; failure: string | null } | null>(null);
  // The rule reads the cloud account and the engine's agents: both are watched here.
  useCloudStore((s) => `${s.status}|${s.signingOut}`);
  useEngineStore((s) => s.catalog.agents);
  const canAsk = !!biome && useRuntimeStore.getState().canAskBrain();
  const draftKey = biome ? `${ASK_DRAFT_PREFIX}${biome.id}` : '';
  const key = asked?.sessionId ?? draftKey;
  const blocks = useRuntimeStore((s) => (asked ? (s.threads[key]?.blocks ?? s.threads[draftKey]?.blocks ?? null) : null));
  const sending = useRuntimeStore((s) => !!asked && (!!s.sendingSessions[draftKey] || !!s.sendingSessions[key]));
  const running = useEngineStore((s) => !!asked?.sessionId && s.runningSessions[asked.sessionId] === true);
  const working = sending || running || (!!asked && asked.sessionId === null && asked.failure === null);
  // Kept while its inputs stay: the galaxy redraws when the state changes.
  const failure = asked?.failure ?? null;
  const state = useMemo(() => (asked ? askState(blocks ?? [], working, failure) : null), [asked, blocks, working, failure]);
  const busy = !!state && state.phase === 'thinking';
  return {
    canAsk,
    busy,
    state,
    sessionId: asked?.sessionId ?? null,
    agent: displayName('knowledge', t),
    ask(text) {
      if (!biome || busy) return;
      // The answering conversation of an earlier question still runs: one at a time.
      if (asked?.sessionId && useEngineStore.getState().runningSessions[asked.sessionId]) return;
      setAsked({ text, sessionId: null, failure: null });
      void useRuntimeStore
        .getState()
        .askBrain(text, { id: biome.id, path: biome.path }, null)
        .then(
          (sessionId) =>
            setAsked((was) =>
              was?.text === text
                ? { ...was, sessionId, failure: sessionId ? null : (useRuntimeStore.getState().error ?? t('pages:galaxy.view.couldNotStart')) }
                : was,
            ),
          (e: unknown) => setAsked((was) => (was?.text === text ? { ...was, failure: e instanceof Error ? e.message : String(e) } : was)),
        );
    },
    stop() {
      if (asked?.sessionId) void useRuntimeStore.getState().interrupt(asked.sessionId);
      // A question stopped before any answer is forgotten.
      if (!state?.answer) setAsked(null);
    },
    close: () => setAsked(null),
  };
}

export function GalaxyAnswer({
  question,
  titleOf,
  onShow,
  onNew,
}: {
  question: BrainQuestion;
  titleOf: (id: string) => string;
  onShow: (id: string) => void;
  onNew: () => void;
}) {
  const { t } = useTranslation('pages', { keyPrefix: 'galaxy.view' });
  const navigate = useNavigate();
  const [whole, setWhole] = useState(false);
  const state = question.state;
  if (!state) return null;
  const agent = question.agent;
  if (state.phase === 'thinking') {
    return (
      <div className="galaxy-answer" role="status" data-testid="galaxy-answer" data-phase="thinking">
        <Pulse aria-hidden /> {t('reading', { agent })}
        {state.read.length ? ` · ${t('readCount', { count: state.read.length })}` : ''}
      </div>
    );
  }
  if (state.phase === 'failed') {
    return (
      <div className="galaxy-answer" role="alert" data-testid="galaxy-answer" data-phase="failed">
        <strong>{t('couldNot', { agent })}</strong> {state.error ?? ''}
        <button type="button" onClick={question.close}>
          {t('closeAnswer')}
        </button>
      </div>
    );
  }
  return (
    <div className="galaxy-answer" data-testid="galaxy-answer" data-phase="answered">
      <div>
        <strong>{t('answered', { agent })}</strong> <span className="galaxy-note">{t('cited', { count: state.read.length })}</span>
      </div>
      <p className="galaxy-answer-text">{whole ? state.answer : answerLead(state.answer)}</p>
      {state.read.length ? (
        <ol className="galaxy-answer-sources">
          {state.read.map((id, n) => (
            <li key={id}>
              {t('sourceLine', { n: n + 1, title: titleOf(id) })}{' '}
              <button type="button" className="link" onClick={() => onShow(id)}>
                {t('showIt')}
              </button>
            </li>
          ))}
        </ol>
      ) : null}
      <div className="galaxy-answer-actions">
        {!whole && answerLead(state.answer) !== state.answer.trim() ? (
          <button type="button" onClick={() => setWhole(true)}>
            {t('fullAnswer')}
          </button>
        ) : null}
        {question.sessionId ? (
          <button type="button" onClick={() => void navigate(`/live/${question.sessionId}`)}>
            {t('openConversation')}
          </button>
        ) : null}
        <button
          type="button"
          onClick={() => {
            question.close();
            onNew();
          }}
        >
          {t('newQuestion')}
        </button>
        <button type="button" onClick={question.close}>
          {t('closeAnswer')}
        </button>
      </div>
    </div>
  );
}
