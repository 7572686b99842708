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

// `key` names what the box shows (the conversation or the draft): a new one starts at its end.
export function useFollowEnd(ref: RefObject<HTMLElement | null>, key: string): { away: boolean; toEnd(): void } {
  const following = useRef(true);
  const [away, setAway] = useState(false);

  const toEnd = useCallback(() => {
    const box = ref.current;
    following.current = true;
    setAway(false);
    if (box) box.scrollTop = box.scrollHeight;
  }, [ref]);

  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    following.current = true;
    setAway(false);
    box.scrollTop = box.scrollHeight;
    const onScroll = () => {
      following.current = atEnd(box);
      setAway(!following.current);
    };
    // Anything that changes the thread's height while it follows takes it to the new end,
    // once per frame: the box's height is read when the frame lays it out anyway, not at
    // every change of a streamed reply.
    let frame = 0;
    const settle = () => {
      frame = 0;
      if (following.current) box.scrollTop = box.scrollHeight;
      else setAway(!atEnd(box));
    };
    const keep = () => {
      if (typeof requestAnimationFrame !== 'function') return settle();
      if (!frame) frame = requestAnimationFrame(settle);
    };
    box.addEventListener('scroll', onScroll, { passive: true });
    const mutations = new MutationObserver(keep);
    mutations.observe(box, { childList: true, subtree: true, characterData: true });
    const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(keep) : null;
    sizes?.observe(box);
    return () => {
      box.removeEventListener('scroll', onScroll);
      mutations.disconnect();
      sizes?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [ref, key]);

  return { away, toEnd };
}
