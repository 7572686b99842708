// The agent's questions and permission requests, answered from the dock above the composer.
import { useState } from 'react';
import { useTranslation } from '../../i18n';
import type { PermissionRequest, QuestionRequest } from '../../agents/runtimeStore';

type Question = QuestionRequest['questions'][number] & { multiple?: boolean; custom?: boolean };

export function QuestionCard(props: {
  request: QuestionRequest;
  origin?: string | null;
  onAnswer: (requestId: string, answers: string[][]) => void;
  onSkip: (requestId: string) => void;
}) {
  const { t } = useTranslation('session');
  const questions = props.request.questions as Question[];
  const [picked, setPicked] = useState<string[][]>(() => questions.map(() => []));
  const [free, setFree] = useState<string[]>(() => questions.map(() => ''));
  const [freeOpen, setFreeOpen] = useState<boolean[]>(() => questions.map((q) => q.custom === true));
  const single = questions.length === 1 && !questions[0].multiple && !questions[0].custom;
  const answers = questions.map((_, i) => [...picked[i], ...(free[i].trim() ? [free[i].trim()] : [])]);
  const choose = (qi: number, label: string) => {
    if (single) {
      props.onAnswer(props.request.requestId, [[label]]);
      return;
    }
    const q = questions[qi];
    const now = picked[qi];
    const next = q.multiple ? (now.includes(label) ? now.filter((l) => l !== label) : [...now, label]) : [label];
    setPicked(picked.map((p, i) => (i === qi ? next : p)));
  };
  return (
    <section className="lc-card lc-question" aria-label={t('lc.question.title')}>
      <header>
        <strong>{t('lc.question.title')}</strong>
        {props.origin && <span className="lc-muted">{t('lc.askedBy', { origin: props.origin })}</span>}
        <button type="button" onClick={() => props.onSkip(props.request.requestId)}>
          {t('lc.question.skip')}
        </button>
      </header>
      {questions.map((q, qi) => (
        <fieldset key={qi}>
          <legend>{q.question}</legend>
          {(q.options ?? []).map((o) => (
            <button key={o.label} type="button" aria-pressed={picked[qi].includes(o.label)} title={o.description} onClick={() => choose(qi, o.label)}>
              {o.label}
              {o.description && <span className="lc-muted"> {o.description}</span>}
            </button>
          ))}
          {!freeOpen[qi] ? (
            <button type="button" onClick={() => setFreeOpen(freeOpen.map((f, i) => (i === qi ? true : f)))}>
              {t('lc.question.other')}
            </button>
          ) : (
            <input placeholder={t('lc.question.ownAnswer')} value={free[qi]} onChange={(e) => setFree(free.map((f, i) => (i === qi ? e.target.value : f)))} />
          )}
        </fieldset>
      ))}
      {(!single || freeOpen[0]) && (
        <footer>
          <button type="button" onClick={() => props.onSkip(props.request.requestId)}>
            {t('lc.question.skip')}
          </button>
          <button type="button" disabled={answers.some((a) => a.length === 0)} onClick={() => props.onAnswer(props.request.requestId, answers)}>
            {t('lc.question.submit')}
          </button>
        </footer>
      )}
    </section>
  );
}

// The browser tool's prefix reads as the interface's word for the browser; "_" and "-" as
// spaces.
export function actionName(action: string, browserWord: string): string {
  return action
    .replace(/^agent[-_]browser[-_]?/, `${browserWord} `)
    .replace(/[_-]/g, ' ')
    .trim();
}

export function PermissionCard(props: {
  request: PermissionRequest;
  origin?: string | null;
  onReply: (requestId: string, reply: 'once' | 'always' | 'reject') => void;
}) {
  const { t } = useTranslation('session');
  const r = props.request;
  const body = r.command ?? r.resources.join('\n');
  return (
    <section className="lc-card lc-permission" aria-label={t('lc.permission.title')}>
      <header>
        {t('lc.permission.title')} <code>{actionName(r.action, t('lc.permission.browser'))}</code>
        {props.origin && <span className="lc-muted"> {t('lc.askedBy', { origin: props.origin })}</span>}
      </header>
      {body && <pre className="lc-permission-body">{body}</pre>}
      <footer>
        <button type="button" onClick={() => props.onReply(r.requestId, 'reject')}>
          {t('lc.permission.reject')}
        </button>
        {r.always !== false && (
          <button type="button" onClick={() => props.onReply(r.requestId, 'always')}>
            {t('lc.permission.always')}
          </button>
        )}
        <button type="button" onClick={() => props.onReply(r.requestId, 'once')}>
          {t('lc.permission.once')}
        </button>
      </footer>
    </section>
  );
}
