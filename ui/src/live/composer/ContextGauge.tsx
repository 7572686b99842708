// The context gauge of the composer: a ring filled by how much of the model's context
// window the conversation takes, a popover with the figures and, where the conversation can
// be compacted, the button that summarises its earlier turns after a confirmation.
import { useCallback, useMemo, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { toast } from '../../base/toastStore';
import { useConfirmStore } from '../layout/confirmStore';
import { useCurrentModel } from './currentModel';
import { engineReading, formatTokens, gaugePercent, gaugeWarns, type ContextReading } from './gauge';
import { Popover, PopoverButton } from './Popover';

// The reading a pane hands its composer: an outside agent's own report of its window, else
// the latest answer's token counts against the current model's window.
export function useContextReading(sessionId: string | null, draftKey: string, outsideAgent: boolean): ContextReading | null {
  const key = sessionId ?? draftKey;
  const reported = useRuntimeStore((s) => (sessionId ? s.contextReadings[sessionId] : undefined));
  const { model } = useCurrentModel(sessionId, draftKey);
  const limit = model?.contextLimit ?? 0;
  // The thread changes at every frame of a streamed reply, the reading only when a step ends:
  // the figure is read inside the selector, so the pane is not drawn again at each frame.
  const engineUsed = useRuntimeStore((s) => (outsideAgent ? null : (engineReading(s.threads[key]?.blocks ?? [], limit)?.used ?? null)));
  const used = outsideAgent ? (reported?.used ?? null) : engineUsed;
  const size = outsideAgent ? (reported && reported.size > 0 ? reported.size : null) : limit > 0 ? limit : null;
  return useMemo(() => (used === null ? null : { used, limit: size }), [used, size]);
}

const RADIUS = 6;
const RING = 2 * Math.PI * RADIUS;

export function ContextGauge(props: { reading: ContextReading | null; compacting: boolean; busy: boolean; onCompact?: () => Promise<void> }) {
  const { t } = useTranslation('session');
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const { reading, onCompact } = props;
  const percent = gaugePercent(reading);
  const warn = gaugeWarns(percent);
  const label = percent === null ? t('lc.composer.gauge.label') : t('lc.composer.gauge.labelPercent', { percent });

  const compact = () => {
    if (!onCompact) return;
    setOpen(false);
    useConfirmStore.getState().ask({
      title: t('lc.composer.gauge.confirmTitle'),
      body: t('lc.composer.gauge.confirmBody'),
      action: t('lc.composer.gauge.confirmAction'),
      confirm: () => void onCompact().catch((e: unknown) => toast.error(e)),
    });
  };

  return (
    <div className="lc-tool lc-gauge" data-warn={warn || undefined}>
      <PopoverButton open={open} label={label} data-testid="context-gauge" onClick={() => setOpen(!open)}>
        <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden>
          <circle cx="8" cy="8" r={RADIUS} className="lc-gauge-track" />
          <circle
            cx="8"
            cy="8"
            r={RADIUS}
            className="lc-gauge-fill"
            strokeDasharray={RING}
            strokeDashoffset={RING * (1 - (percent ?? 0) / 100)}
            transform="rotate(-90 8 8)"
          />
        </svg>
      </PopoverButton>
      <Popover open={open} onClose={close} label={t('lc.composer.gauge.label')} className="lc-gauge-popover">
        <p data-testid="context-figures">
          {!reading
            ? t('lc.composer.gauge.unmeasured')
            : reading.limit
              ? t('lc.composer.gauge.usage', { used: formatTokens(reading.used), limit: formatTokens(reading.limit), percent })
              : t('lc.composer.gauge.tokens', { used: formatTokens(reading.used) })}
        </p>
        {onCompact && (
          <>
            <p className="lc-muted">{warn ? t('lc.composer.gauge.hintFull') : t('lc.composer.gauge.hint')}</p>
            <button
              type="button"
              title={t('lc.composer.gauge.compressTip')}
              disabled={props.compacting || props.busy}
              aria-busy={props.compacting || undefined}
              onClick={compact}
            >
              {t('lc.composer.gauge.compress')}
            </button>
          </>
        )}
      </Popover>
    </div>
  );
}
