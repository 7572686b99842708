// The bench-side control of one experiment: where the manipulation stands (phase, step,
// timers) and its actions. Every button sends a plain sentence to the assistant, which
// records the fact; the panel itself writes nothing.
import { useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { phaseOf, stepProgress, type ExperimentRecord } from './records';
import { SENTENCES, SayKeys, closedCount, remainingSeconds, remainingText, stepSentence, timerSentence } from './panelLogic';
import { PhaseBadge } from './PhaseBadge';
import './experimentPanel.css';

export { PhaseBadge };

export function ExperimentSteps({ record, detailed, skipped = [] }: { record: ExperimentRecord; detailed: boolean; skipped?: readonly string[] }) {
  const { t } = useTranslation('pages', { keyPrefix: 'experimentPanel' });
  const closed = new Set(record.closedSteps);
  const skip = new Set(skipped);
  return (
    <ol className="exp-steps" data-testid="experiment-steps">
      {record.steps.map((step, i) => {
        const current = record.active && step.id === record.currentStepId;
        const done = closed.has(step.id);
        const text = step.title || step.instruction;
        return (
          <li key={step.id} className={`exp-step${current ? ' current' : ''}${done ? ' closed' : ''}`} aria-current={current ? 'step' : undefined}>
            <span className="exp-step-marker" aria-hidden="true">
              {done ? (skip.has(step.id) ? '✕' : '✓') : i + 1}
            </span>
            <span className="exp-step-text">
              {text}
              {done && skip.has(step.id) ? ` · ${t('skipped')}` : ''}
              {detailed && !current && step.title && step.instruction && step.instruction !== step.title && (
                <span className="exp-step-instruction">{step.instruction}</span>
              )}
            </span>
          </li>
        );
      })}
    </ol>
  );
}

// The pending keys of one host, cleared when the conversation's turn ends.
export function useSayKeys(working: boolean, send: (sentence: string) => Promise<boolean>): SayKeys {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const sendRef = useRef(send);
  sendRef.current = send;
  const keys = useMemo(() => new SayKeys((s) => sendRef.current(s), redraw), []);
  keys.setWorking(working);
  return keys;
}

export interface ExperimentPanelProps {
  record: ExperimentRecord | null;
  biome: { name: string; icon: string | null } | null;
  wide: boolean;
  disabled: boolean;
  keys: SayKeys;
  onOpenReport?(path: string): void;
}

export function ExperimentPanel({ record, biome, wide, disabled, keys, onOpenReport }: ExperimentPanelProps) {
  const { t } = useTranslation('pages', { keyPrefix: 'experimentPanel' });
  const [planOpen, setPlanOpen] = useState(false);
  const phase = record ? phaseOf(record) : 'preparing';
  const progress = record ? stepProgress(record) : null;
  const current = phase === 'active' ? (progress?.current ?? null) : null;
  const timers = phase === 'active' ? (record?.timers ?? []) : [];
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!timers.length) return;
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(tick);
  }, [timers.length]);
  const button = (key: string, label: string, sentence: string, extra = '') => (
    <button type="button" className={`exp-button ${extra}`} disabled={disabled || keys.pending(key)} onClick={() => void keys.say(key, sentence)}>
      {label}
    </button>
  );
  const total = record?.steps.length ?? 0;
  const done = record ? closedCount(record) : 0;
  const withSteps = total > 0;
  return (
    <section className={`exp-panel${wide ? ' wide' : ''}`} aria-label={t('label')} data-testid="experiment-panel">
      <div className="exp-card">
        {current ? (
          <div className="exp-title-small">{record?.title}</div>
        ) : (
          <h2 className={`exp-title${record ? '' : ' faded'}`}>{record ? record.title : t('newExperiment')}</h2>
        )}
        <div className="exp-status">
          <PhaseBadge phase={phase} />
          {record && withSteps && phase !== 'preparing' && (
            <span className="exp-counter">{current ? t('stepOf', { position: progress?.position, total }) : t('stepsDone', { done, total })}</span>
          )}
          {record && phase === 'active' && !withSteps && <span className="exp-counter">{t('noProtocol')}</span>}
          {biome && (
            <span className="exp-biome">
              {biome.icon ? `${biome.icon} ` : ''}
              {biome.name}
            </span>
          )}
          {record && phase === 'active' && <span className="exp-status-end">{button('stop', t('pause'), SENTENCES.stop)}</span>}
        </div>
        {!record && <p className="exp-hint">{t('hint')}</p>}
        {current && progress && (
          <div className="exp-current">
            <div className="exp-progress" role="progressbar" aria-valuemin={0} aria-valuemax={total} aria-valuenow={done}>
              <span style={{ width: `${(done / total) * 100}%` }} />
            </div>
            <h3 className="exp-step-title">{current.title || current.instruction}</h3>
            {current.instruction && current.instruction !== current.title && current.title && <p className="exp-instruction">{current.instruction}</p>}
            {progress.next && !planOpen && !wide && <p className="exp-next">{t('next', { title: progress.next.title || progress.next.instruction })}</p>}
          </div>
        )}
        {record && phase === 'active' && withSteps && !current && <p className="exp-all-done">{t('allDone')}</p>}
        {timers.map((timer) => {
          const left = remainingSeconds(timer.deadline, now);
          return (
            <div key={timer.id} className={`exp-timer${left <= 0 ? ' over' : ''}`} data-testid={`experiment-timer-${timer.id}`}>
              <span className="exp-timer-label">{timer.label}</span>
              <span role="timer" className="exp-timer-left">
                {remainingText(timer.deadline, now)}
              </span>
              {left <= 0 && button(`timer:${timer.id}`, t('ended'), timerSentence(timer.label))}
            </div>
          );
        })}
        {record && withSteps && phase !== 'active' && <ExperimentSteps record={record} detailed={wide} skipped={record.skippedSteps} />}
        <div className="exp-buttons">
          {!record && button('startFree', t('startFree'), SENTENCES.startFree, 'primary')}
          {record && phase === 'preparing' && button('start', t('start'), SENTENCES.start, 'primary')}
          {record && phase === 'paused' && button('resume', t('resume'), SENTENCES.resume, 'primary')}
          {current && progress && button(`step:${current.id}`, t('stepDone'), stepSentence(progress.position, current), 'primary')}
          {record && phase === 'active' && withSteps && !wide && (
            <button type="button" className="exp-button" aria-expanded={planOpen} onClick={() => setPlanOpen((o) => !o)}>
              {t('protocol')}
            </button>
          )}
          {record && (phase === 'paused' || (phase === 'active' && !current)) && (
            <>
              {record.report && (
                <button type="button" className="exp-button" disabled={disabled} onClick={() => record.report && onOpenReport?.(record.report)}>
                  {t('lastReport')}
                </button>
              )}
              {button('report', t('newReport'), SENTENCES.report)}
            </>
          )}
        </div>
        {record && phase === 'active' && withSteps && (wide || planOpen) && (
          <div className="exp-plan">
            <ExperimentSteps record={record} detailed={wide} skipped={record.skippedSteps} />
          </div>
        )}
      </div>
    </section>
  );
}
