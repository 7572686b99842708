// The guided tour: a welcome page and four steps, each showing one control through a hole
// in a dimmed layer, with a card beside it. It starts on its own at the first visit of the
// conversation screen in a wide window, once the composer is visible.
import { useEffect, useLayoutEffect, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useLocation } from 'react-router';
import { findAnchor } from './actions';
import { startTour, tourSeen, TOUR_STEPS, useTourStore } from './tourStore';

const WIDE = 900;

const sameRect = (a: DOMRect | null, b: DOMRect | null) =>
  a === b || (!!a && !!b && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height);

export function useTourAutoStart(): void {
  const location = useLocation();
  useEffect(() => {
    if (!location.pathname.startsWith('/live') || tourSeen()) return;
    const timer = setInterval(() => {
      if (useTourStore.getState().open || tourSeen()) return clearInterval(timer);
      if (window.innerWidth >= WIDE && findAnchor('composer-input')) {
        clearInterval(timer);
        startTour();
      }
    }, 500);
    return () => clearInterval(timer);
  }, [location.pathname]);
}

export function Tour() {
  const { t } = useTranslation('session');
  const { open, step, setStep, close } = useTourStore();
  const [rect, setRect] = useState<DOMRect | null>(null);
  const current = step > 0 ? TOUR_STEPS[step - 1] : null;
  const example = typeof document !== 'undefined' ? document.querySelector<HTMLElement>('[data-tour="starter-example-airway"]') : null;

  // Measured before the step is painted: the hole never shows, even for a frame, around the
  // control of the step before.
  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const el = current ? document.querySelector(`[data-tour="${current.anchor}"]`) : null;
      if (el && current?.id === 'starters') el.scrollIntoView({ block: 'nearest' });
      const next = el ? el.getBoundingClientRect() : null;
      // Measured three times a second while the tour is open; an unchanged place keeps the
      // old rectangle, so the tour is not drawn again for nothing.
      setRect((was) => (sameRect(was, next) ? was : next));
    };
    measure();
    const timer = setInterval(measure, 300);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    window.addEventListener('resize', measure);
    window.addEventListener('keydown', onKey);
    return () => {
      clearInterval(timer);
      window.removeEventListener('resize', measure);
      window.removeEventListener('keydown', onKey);
    };
  }, [open, current, close]);

  if (!open) return null;
  const width = Math.min(step === 0 ? 440 : 340, window.innerWidth - 24);
  let left = (window.innerWidth - width) / 2;
  let top = window.innerHeight / 3;
  let transform = '';
  if (rect && current) {
    if (current.side === 'right') {
      left = Math.min(rect.right + 14, window.innerWidth - width - 12);
      top = rect.top;
    } else {
      left = Math.max(12, Math.min(rect.left, window.innerWidth - width - 12));
      top = rect.top - 14;
      transform = 'translateY(-100%)';
    }
  }
  const total = TOUR_STEPS.length;
  const last = step === total;
  // One dot per page, the welcome page included; the current one is filled.
  const dots = (
    <div className="tour-dots" aria-hidden>
      {Array.from({ length: total + 1 }, (_, i) => (
        <span key={i} className={i === step ? 'tour-dot current' : 'tour-dot'} />
      ))}
    </div>
  );
  // The arrow points from the card to the control: left when the card sits to its right,
  // down when it sits above it.
  const arrow = rect && current ? <span className={`tour-arrow tour-arrow-${current.side}`} aria-hidden /> : null;
  const text = current?.id === 'starters' && !example ? t('tour.starters.fallback') : current ? t(`tour.${current.id}.text`) : '';
  return (
    <div className="tour-layer" role="dialog" aria-modal="true" aria-label={step === 0 || !current ? t('tour.welcome.title') : t(`tour.${current.id}.title`)}>
      {rect && current ? (
        <div className="tour-hole" style={{ left: rect.left - 4, top: rect.top - 4, width: rect.width + 8, height: rect.height + 8 }} />
      ) : (
        <div className="tour-dim" />
      )}
      <div className="tour-card" style={{ left, top, width, transform }}>
        {arrow}
        {step === 0 ? (
          <>
            <h2>{t('tour.welcome.title')}</h2>
            <p>{t('tour.welcome.text')}</p>
            {dots}
            <div className="tour-buttons">
              <button type="button" onClick={close}>
                {t('tour.later')}
              </button>
              <button type="button" onClick={() => setStep(1)}>
                {t('tour.start')}
              </button>
            </div>
          </>
        ) : (
          <>
            <p className="tour-progress">{t('tour.progress', { current: step, total })}</p>
            <h2>{current ? t(`tour.${current.id}.title`) : null}</h2>
            <p>{text}</p>
            {dots}
            <div className="tour-buttons">
              {!last ? (
                <button type="button" onClick={close}>
                  {t('tour.skip')}
                </button>
              ) : null}
              <button type="button" onClick={() => setStep(step - 1)}>
                {t('tour.back')}
              </button>
              {last && example ? (
                <button
                  type="button"
                  onClick={() => {
                    close();
                    example.click();
                  }}
                >
                  {t('tour.runExample')}
                </button>
              ) : null}
              <button type="button" onClick={() => (last ? close() : setStep(step + 1))}>
                {last ? t('tour.done') : t('tour.next')}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
