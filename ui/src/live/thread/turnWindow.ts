// Which turns of a long thread are drawn. A thread of thousands of turns would take seconds to
// draw whole and every scroll frame would lay all of it out, so past a few dozen turns only the
// turns near the visible part (a screen above and below it) are drawn; every other turn keeps
// its place as an empty slot of its last measured height (or of the thread's usual turn height
// until it was drawn once), so the scroll bar, the turn navigator and scrolling stay true.
// The last turn is always drawn: the streamed reply and whatever waits on the person are there.
import { startTransition, useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

// Threads up to this many turns are drawn whole, as before.
export const WINDOW_FROM_TURNS = 40;
// Turns drawn at the end of a thread before its scroll box has been measured.
const FIRST_TURNS = 12;
// A turn height to assume before any turn has been measured.
const DEFAULT_TURN_PX = 240;

export interface TurnRange {
  start: number;
  end: number;
}

// The turns to draw so that [top, bottom] (pixels from the thread's own top) is covered with
// `overscan` pixels to spare on each side, given each slot's top and bottom in the same
// coordinates. `slot(i)` is asked only O(log n) times, so a thread of thousands of turns
// costs a handful of layout reads per frame.
export function coveringRange(count: number, slot: (i: number) => { top: number; bottom: number }, top: number, bottom: number, overscan: number): TurnRange {
  if (count === 0) return { start: 0, end: 0 };
  const from = top - overscan;
  const to = bottom + overscan;
  // The first slot ending below `from`.
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (slot(mid).bottom <= from) lo = mid + 1;
    else hi = mid;
  }
  const start = lo;
  // The first slot starting at or below `to`: the range ends there.
  lo = start;
  hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (slot(mid).top < to) lo = mid + 1;
    else hi = mid;
  }
  return { start, end: Math.max(lo, start + 1) };
}

// Turns newly drawn in one drawing at most. Each costs its markdown's reading and its layout
// (about 5 to 15 ms on a loaded machine), so a fast scroll that reaches undrawn turns draws
// them a few per frame, nearest to the visible part first, instead of stalling a frame on a
// screenful or two at once. A drawing inside the scroll's own frame (slow scrolling that
// reaches the drawn edge) adds one turn; the others come between frames.
export const SLICE_TURNS = 3;
const SYNC_TURNS = 1;

// The range to draw next on the way from `have` to `want`: turns outside `want` go at once,
// and at most `slice` of its missing turns are added, the ones nearest `focus` (the turn in
// the middle of the visible part) first. The answer is always one contiguous range.
export function nextSlice(have: TurnRange, want: TurnRange, focus: number, slice: number): TurnRange {
  let start = Math.max(have.start, want.start);
  let end = Math.min(have.end, want.end);
  if (start >= end) {
    // Nothing drawn is wanted: start from the focus, kept inside `want`.
    start = Math.min(Math.max(focus, want.start), want.end - 1);
    end = start + 1;
    slice -= 1;
  }
  while (slice > 0 && (start > want.start || end < want.end)) {
    // Grow toward the focus's side first, then whichever side still lacks turns.
    const below = end < want.end;
    const above = start > want.start;
    if (above && (!below || focus - start < end - focus)) start -= 1;
    else end += 1;
    slice -= 1;
  }
  return { start, end };
}

// Whether `inner` lies inside `outer`.
export const covers = (outer: TurnRange, inner: TurnRange) => outer.start <= inner.start && inner.end <= outer.end;

function scrollBox(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) if (/(auto|scroll)/.test(getComputedStyle(p).overflowY)) return p;
  return null;
}

// A selection that starts or ends in the thread keeps the turns it spans drawn.
function selectionInside(list: HTMLElement): boolean {
  const s = typeof document.getSelection === 'function' ? document.getSelection() : null;
  if (!s || s.isCollapsed || s.rangeCount === 0) return false;
  return list.contains(s.anchorNode) || list.contains(s.focusNode);
}

export interface TurnWindow {
  // Null when the thread is drawn whole.
  range: TurnRange | null;
  // The height an undrawn turn's slot keeps.
  slotHeight(index: number): number;
}

// `list` is the thread's element; its first `count` children are the turns' slots, in order.
export function useTurnWindow(list: RefObject<HTMLElement | null>, count: number, whole: boolean): TurnWindow {
  const windowed = !whole && count > WINDOW_FROM_TURNS;
  const [range, setRange] = useState<TurnRange>(() => ({ start: Math.max(0, count - FIRST_TURNS), end: count }));
  const heights = useRef(new Map<number, number>());
  // The height assumed for a turn never drawn: fixed once the first turns were measured, so
  // undrawn slots do not all change height (and shift the thread) as more turns are measured.
  const usual = useRef<number | null>(null);
  const box = useRef<HTMLElement | null>(null);
  const current = useRef(range);
  current.current = range;
  const counted = useRef(count);
  counted.current = count;
  const settling = useRef(0);
  const anchor = useRef<{ range: TurnRange; index: number; at: number } | null>(null);
  // A thread that grows past the bound (its history arrived) opens at its end, where the
  // pane shows it first.
  const [was, setWas] = useState(windowed);
  if (was !== windowed) {
    setWas(windowed);
    if (windowed) setRange({ start: Math.max(0, count - FIRST_TURNS), end: count });
  }

  const slotHeight = useCallback((index: number) => heights.current.get(index) ?? usual.current ?? DEFAULT_TURN_PX, []);

  // The range the visible part needs now with `spare` screens to spare on each side, or null
  // when the box cannot tell (not laid out).
  const wanted = useCallback(
    (spare: number): TurnRange | null => {
      const el = list.current;
      if (!el) return null;
      if (!box.current || !box.current.contains(el)) box.current = scrollBox(el);
      const b = box.current;
      if (!b || b.clientHeight === 0) return null;
      const origin = el.getBoundingClientRect().top;
      const view = b.getBoundingClientRect();
      const slots = el.children;
      const n = Math.min(counted.current, slots.length);
      const slot = (i: number) => {
        const r = (slots[i] as HTMLElement).getBoundingClientRect();
        return { top: r.top - origin, bottom: r.bottom - origin };
      };
      const top = view.top - origin;
      return coveringRange(n, slot, top, top + b.clientHeight, b.clientHeight * spare);
    },
    [list],
  );

  // Notes the first drawn turn still drawn after `next` is, by its place in the thread; after
  // the drawing the box scrolls by as much as that place moved.
  const holdPlace = useCallback(
    (next: TurnRange) => {
      const el = list.current;
      const b = box.current;
      anchor.current = null;
      if (!el || !b) return;
      const have = current.current;
      const origin = el.getBoundingClientRect().top;
      const view = b.getBoundingClientRect().top;
      for (let i = Math.max(have.start, next.start); i < Math.min(have.end, next.end, el.children.length); i += 1) {
        const r = (el.children[i] as HTMLElement).getBoundingClientRect();
        if (r.bottom > view) {
          anchor.current = { range: next, index: i, at: r.top - origin };
          break;
        }
      }
    },
    [list],
  );

  // Draws the range the visible part needs, keeping the first drawn turn in view where it was:
  // slots that turn from their assumed height into their drawn one above it would otherwise
  // move the text under the reader.
  const update = useCallback(() => {
    const el = list.current;
    const b = box.current;
    // Nothing is drawn while the drawn turns still reach a tenth of a screen past the visible
    // part; then the turns of half a screen past it on each side are, so slow scrolling
    // draws a few turns at a time.
    const near = wanted(0.1);
    if (!el || !b || !near) return;
    const have = current.current;
    if (covers({ start: have.start, end: Math.min(have.end, counted.current) }, near)) return;
    // A jump past every drawn turn (a dragged scroll bar, a fast fling) draws only what is
    // visible: the turns around it come with the next frames if the reader stays.
    const jumped = near.start >= have.end || near.end <= have.start;
    const need = jumped ? near : (wanted(0.5) ?? near);
    const focus = (near.start + near.end) >> 1;
    let next = nextSlice(have, need, focus, jumped ? SLICE_TURNS : SYNC_TURNS);
    if (selectionInside(el)) next = { start: Math.min(have.start, next.start), end: Math.max(have.end, next.end) };
    if (next.start === have.start && next.end === have.end) return;
    holdPlace(next);
    if (jumped) {
      // The turns of a jump are drawn between frames, so a fling keeps its pace; their slots
      // stay empty until then.
      startTransition(() => setRange(next));
    } else {
      flushSync(() => setRange(next));
    }
  }, [list, wanted, holdPlace]);

  // The drawn turns' heights are read from a size observer, which reports them after the
  // browser's own layout of the frame: reading them in a layout effect would force a second
  // style and layout pass (tens of milliseconds on a long thread) at every drawing. The same
  // report keeps the first drawn turn in place and asks for the turns a visible part not yet
  // covered needs (a first drawing, a thread switched under the box).
  const gap = useRef<number | null>(null);
  const watched = useRef(new Map<Element, number>());
  const sizes = useRef<ResizeObserver | null>(null);
  const frame = useRef(0);
  const drawnNow = (i: number) => (i >= current.current.start && i < current.current.end) || i === counted.current - 1;

  const settle = useCallback(() => {
    const el = list.current;
    if (!el) return;
    const held = anchor.current;
    if (held && held.range === current.current) {
      anchor.current = null;
      const slot = el.children[held.index] as HTMLElement | undefined;
      const moved = slot ? slot.getBoundingClientRect().top - el.getBoundingClientRect().top - held.at : 0;
      if (box.current && Math.abs(moved) >= 1) box.current.scrollTop += moved;
    }
    const need = wanted(0.1);
    // Drawing a range changes the slots' heights and so what is visible, and a range is drawn
    // a slice at a time: each report asks for the next slice at the next frame, between
    // frames, until the visible part is covered. A layout that never settles (no slice adds
    // a turn it lacks) is left to the next scroll after a few rounds.
    if (need && !covers(current.current, need) && settling.current < 4) {
      if (!frame.current)
        frame.current = requestAnimationFrame(() => {
          frame.current = 0;
          const again = wanted(0.1);
          const have = current.current;
          if (!again || covers(have, again)) return;
          const want = wanted(0.5) ?? again;
          const next = nextSlice(have, want, (again.start + again.end) >> 1, SLICE_TURNS);
          if (next.start === have.start && next.end === have.end) {
            settling.current += 1;
            return;
          }
          if (covers(next, have)) settling.current = 0;
          else settling.current += 1;
          holdPlace(next);
          startTransition(() => setRange(next));
        });
    } else settling.current = 0;
  }, [list, wanted, holdPlace]);

  const noteSizes = useCallback(
    (entries: ResizeObserverEntry[]) => {
      const el = list.current;
      if (!el) return;
      gap.current ??= parseFloat(getComputedStyle(el).rowGap) || 0;
      let sum = 0;
      let measured = 0;
      for (const entry of entries) {
        const i = watched.current.get(entry.target);
        if (i === undefined || !drawnNow(i)) continue;
        const h = entry.borderBoxSize?.[0]?.blockSize ?? (entry.target as HTMLElement).offsetHeight;
        if (h > 0) {
          heights.current.set(i, h);
          sum += h + gap.current;
          measured += 1;
        }
      }
      if (usual.current === null && measured > 0) usual.current = Math.max(24, sum / measured - gap.current);
      settle();
    },
    [list, settle],
  );

  useLayoutEffect(() => {
    if (!windowed || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(noteSizes);
    sizes.current = observer;
    const seen = watched.current;
    return () => {
      observer.disconnect();
      sizes.current = null;
      seen.clear();
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [windowed, noteSizes]);

  // After every drawing the drawn slots are watched and the others no longer; nothing is read.
  useLayoutEffect(() => {
    const el = list.current;
    const observer = sizes.current;
    if (!windowed || !el || !observer) return;
    const seen = watched.current;
    const slots = el.children;
    for (const [slot, i] of seen)
      if (!drawnNow(i) || slots[i] !== slot) {
        observer.unobserve(slot);
        seen.delete(slot);
      }
    const last = Math.min(count, slots.length) - 1;
    const observe = (i: number) => {
      const slot = slots[i];
      if (slot && !seen.has(slot)) {
        seen.set(slot, i);
        observer.observe(slot);
      }
    };
    for (let i = range.start; i < Math.min(range.end, last + 1); i += 1) observe(i);
    if (last >= 0) observe(last);
  });

  // Scrolling draws the turns coming into view, once per frame.
  useLayoutEffect(() => {
    const el = list.current;
    if (!windowed || !el) return;
    if (!box.current || !box.current.contains(el)) box.current = scrollBox(el);
    const b = box.current;
    if (!b) return;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        update();
      });
    };
    b.addEventListener('scroll', onScroll, { passive: true });
    const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(onScroll) : null;
    sizes?.observe(b);
    return () => {
      b.removeEventListener('scroll', onScroll);
      sizes?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [windowed, list, update]);

  if (!windowed) return { range: null, slotHeight };
  // The last turn is always drawn, and a range past the end (a shorter thread) is cut to it.
  const start = Math.min(range.start, count - 1);
  return { range: { start, end: Math.min(Math.max(range.end, start + 1), count) }, slotHeight };
}
