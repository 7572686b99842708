// The turn navigator at the right edge of a conversation pane: one mark per turn, the current
// one highlighted, a preview of the turn on hover or focus, and a click that scrolls the
// thread to the turn. Turns are the thread's elements carrying `data-turn`. Hidden with
// fewer than two turns.
import { useEffect, useRef, useState, type JSX } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useTranslation } from '../../i18n';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { currentTurn, previewOf, turnCount, turnTexts } from './turns';
import './panels.css';

const EMPTY: never[] = [];

function scroller(el: HTMLElement | null): HTMLElement | null {
  for (let p = el; p; p = p.parentElement) if (/(auto|scroll)/.test(getComputedStyle(p).overflowY)) return p;
  return null;
}

export function TurnNavigator(props: { sessionId: string }): JSX.Element | null {
  const { t } = useTranslation('session');
  // The strip follows the number of turns, which a streamed reply leaves as it is; only the
  // hovered turn's preview is read from the thread, and only while a turn is hovered.
  const count = useRuntimeStore((s) => turnCount(s.threads[props.sessionId]?.blocks ?? EMPTY));
  const strip = useRef<HTMLDivElement>(null);
  const [current, setCurrent] = useState(-1);
  const [hover, setHover] = useState<number | null>(null);
  const shown = useRuntimeStore(
    useShallow((s) => {
      const turn = hover === null ? undefined : turnTexts(s.threads[props.sessionId]?.blocks ?? EMPTY)[hover];
      return turn ? previewOf(turn) : null;
    }),
  );

  const turns = (): HTMLElement[] => {
    const pane = strip.current?.closest<HTMLElement>(`[data-session="${CSS.escape(props.sessionId)}"]`);
    return pane ? [...pane.querySelectorAll<HTMLElement>('[data-turn]')] : [];
  };

  useEffect(() => {
    const els = turns();
    const box = scroller(els[0] ?? null);
    if (!box) return;
    const update = () => {
      const top = box.getBoundingClientRect().top;
      setCurrent(
        currentTurn(
          turns().map((el) => el.getBoundingClientRect().top - top),
          box,
        ),
      );
    };
    // A thread that follows a streamed reply scrolls at every frame: the turns' places are
    // read once the frame is painted, when they are laid out already, not in the scroll
    // event, where each read would lay out the growing reply once more.
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = () => {
      if (frame || timer !== undefined) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        timer = setTimeout(() => {
          timer = undefined;
          update();
        });
      });
    };
    // A new turn's first reading waits for the painted frame as well: read in this effect,
    // right after the turn was drawn, it would lay the whole pane out once more.
    later();
    box.addEventListener('scroll', later, { passive: true });
    return () => {
      box.removeEventListener('scroll', later);
      if (frame) cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [count]); // eslint-disable-line react-hooks/exhaustive-deps

  // The strip keeps the current mark visible with a 24 px margin.
  useEffect(() => {
    const mark = strip.current?.children[current] as HTMLElement | undefined;
    const box = strip.current;
    if (!mark || !box) return;
    if (mark.offsetTop - 24 < box.scrollTop) box.scrollTop = mark.offsetTop - 24;
    else if (mark.offsetTop + mark.offsetHeight + 24 > box.scrollTop + box.clientHeight)
      box.scrollTop = mark.offsetTop + mark.offsetHeight + 24 - box.clientHeight;
  }, [current]);

  if (count < 2) return null;
  const jump = (i: number) => {
    const el = turns()[i];
    const box = scroller(el ?? null);
    if (!el || !box) return;
    const reduce = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    box.scrollTo({ top: box.scrollTop + el.getBoundingClientRect().top - box.getBoundingClientRect().top - 16, behavior: reduce ? 'auto' : 'smooth' });
  };
  return (
    <nav className="turn-nav" ref={strip} aria-label={t('panels.turns.label')} data-find-skip>
      {Array.from({ length: count }, (_, i) => (
        <button
          key={i}
          type="button"
          aria-current={i === current}
          aria-label={t('panels.turns.jump', { turn: i + 1 })}
          onMouseEnter={() => setHover(i)}
          onFocus={() => setHover(i)}
          onMouseLeave={() => setHover(null)}
          onBlur={() => setHover(null)}
          onClick={() => jump(i)}
        />
      ))}
      {shown ? (
        <div className="turn-preview" role="tooltip">
          <strong>{shown.question || t('panels.turns.turn', { turn: (hover ?? 0) + 1 })}</strong>
          {shown.reply ? <p>{shown.reply}</p> : null}
        </div>
      ) : null}
    </nav>
  );
}
