// The thread follows its end: while the person has it scrolled to the end (or nearly),
// new output keeps it there; once they scroll away it stays where they left it and a
// "Latest" control brings them back.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

// How near the end still counts as "at the end": a line or two of slack, so a reply that
// grows by one line between two frames does not break the follow.
export const FOLLOW_SLACK_PX = 48;

export function atEnd(box: { scrollTop: number; scrollHeight: number; clientHeight: number }): boolean {
  return box.scrollHeight - box.scrollTop - box.clientHeight <= FOLLOW_SLACK_PX;
}

// Whether the thread follows after a scroll of its box from `lastTop`: it does at the end,
// and it goes on doing so while the view did not move up. The box's own scroll to the end is
// told after the frame's layout, and what came into view there may have grown meanwhile: a
// block of a long text laid out only near the view counts as a guess of its height until it
// comes into view, so a reply that adds blocks below the view lands short of the new end.
// Only the person's scroll moves the view up, or the thread's own: taken to an end that was
// nearer while blocks were still guesses, the view lands above where it was told last (a
// burst's text drawn between two frames is followed there, and the frame tells one scroll
// for all the moves since the last). A scroll that ends where the thread put the view last
// (`own`) is its own.
export function followsAfterScroll(
  following: boolean,
  lastTop: number,
  box: { scrollTop: number; scrollHeight: number; clientHeight: number },
  own: number | null = null,
): boolean {
  return atEnd(box) || (following && (box.scrollTop >= lastTop || box.scrollTop === own));
}

// `key` names what the box shows (the conversation or the draft): a new one starts at its end.
export function useFollowEnd(ref: RefObject<HTMLElement | null>, key: string): { away: boolean; toEnd(): void; drawn(): void } {
  const following = useRef(true);
  // Where the thread's own last scroll put the view, and where the last scroll told was.
  const own = useRef<number | null>(null);
  const lastTop = useRef(0);
  const [away, setAway] = useState(false);
  const scrollToEnd = useCallback((box: HTMLElement) => {
    box.scrollTop = box.scrollHeight;
    own.current = box.scrollTop;
  }, []);

  const toEnd = useCallback(() => {
    const box = ref.current;
    following.current = true;
    setAway(false);
    if (box) scrollToEnd(box);
  }, [ref, scrollToEnd]);

  // A change of a streamed reply, just drawn: while the thread follows, it is taken to its
  // end in the same task. Its scroll is then told (a scroll event) in the frame that paints
  // the change. Taken there from the size observer's report, after the frame's layout, the
  // scroll would be told in a frame of its own, one more frame for each line the reply adds,
  // and the next change would wait for the frame after it. The height read here lays out
  // what the frame would lay out anyway, which then has nothing left to lay out.
  // A scroll is told only at the next frame, and a change that is not streamed text (a new
  // part, a step's end) is drawn in whatever task it comes: a view the person moved up
  // since is judged here as the frame would judge it, and left where they put it.
  const drawn = useCallback(() => {
    const box = ref.current;
    if (!box || !following.current) return;
    if (!followsAfterScroll(true, lastTop.current, box, own.current)) {
      following.current = false;
      setAway(true);
      return;
    }
    scrollToEnd(box);
  }, [ref, scrollToEnd]);

  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    following.current = true;
    setAway(false);
    const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(() => settle()) : null;
    // With a size observer the first report, after the frame's layout, takes the thread to
    // its end; read here, right after a new conversation was drawn, the height would lay the
    // whole pane out inside this task.
    if (!sizes) scrollToEnd(box);
    lastTop.current = box.scrollTop;
    const onScroll = () => {
      following.current = followsAfterScroll(following.current, lastTop.current, box, own.current);
      lastTop.current = box.scrollTop;
      setAway(!following.current);
    };
    // Anything that changes the thread's height while it follows takes it to the new end.
    // The heights are read in a size observer's report, which comes after the browser has
    // laid the frame out: there the read is free and the scroll lands before the frame is
    // painted. Reading them at any other time (a frame callback after each change of a
    // streamed reply) forces a layout of its own and the frame lays out a second time.
    let frame = 0;
    const settle = () => {
      frame = 0;
      if (following.current) scrollToEnd(box);
      else setAway(!atEnd(box));
    };
    const later = () => {
      if (typeof requestAnimationFrame !== 'function') return settle();
      if (!frame) frame = requestAnimationFrame(settle);
    };
    box.addEventListener('scroll', onScroll, { passive: true });
    // The box's own size, and each of its children's: a child grows with everything in it.
    const watchChildren = () => {
      if (!sizes) return;
      sizes.disconnect();
      sizes.observe(box);
      for (const child of box.children) sizes.observe(child);
    };
    watchChildren();
    // Without a size observer every change is followed at the next frame instead. A child
    // added or taken away is watched from now on; a removal changes no watched size, so it
    // is followed at the next frame.
    const mutations = new MutationObserver(() => {
      watchChildren();
      later();
    });
    mutations.observe(box, sizes ? { childList: true } : { childList: true, subtree: true, characterData: true });
    return () => {
      box.removeEventListener('scroll', onScroll);
      mutations.disconnect();
      sizes?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [ref, key, scrollToEnd]);

  return { away, toEnd, drawn };
}
