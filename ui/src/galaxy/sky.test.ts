// The galaxy frame loop: it paints while the picture changes, sleeps once it is still,
// wakes on demand, and never paints after it is stopped or while the page is hidden.
import { describe, expect, it } from 'vitest';
import { skyLoop, type FrameSource } from './sky';

// Frames run only when the test says so, like a display that refreshes on command.
function manualFrames() {
  let next = 1;
  let hidden = false;
  const pending = new Map<number, (now: number) => void>();
  const frames: FrameSource = {
    request: (tick) => {
      pending.set(next, tick);
      return next++;
    },
    cancel: (id) => void pending.delete(id),
    hidden: () => hidden,
  };
  const run = (count: number) => {
    for (let i = 0; i < count; i++) {
      const due = [...pending.entries()];
      pending.clear();
      for (const [, tick] of due) tick(i * 16);
    }
  };
  const hide = (h: boolean) => {
    hidden = h;
  };
  return { frames, run, hide, waiting: () => pending.size };
}

describe('skyLoop', () => {
  it('paints every frame while the sky turns and sleeps once it is still', () => {
    const { frames, run, waiting } = manualFrames();
    let turnsLeft = 3;
    let painted = 0;
    skyLoop(() => {
      painted++;
      return --turnsLeft > 0;
    }, frames);
    run(10);
    expect(painted).toBe(3);
    expect(waiting()).toBe(0);
  });

  it('paints a still sky once, then again only when woken, one frame per burst of wakes', () => {
    const { frames, run, waiting } = manualFrames();
    let painted = 0;
    const loop = skyLoop(() => {
      painted++;
      return false;
    }, frames);
    run(5);
    expect(painted).toBe(1);
    loop.wake();
    loop.wake();
    loop.wake();
    expect(waiting()).toBe(1);
    run(5);
    expect(painted).toBe(2);
  });

  it('paints nothing after it is stopped, even when woken', () => {
    const { frames, run, waiting } = manualFrames();
    let painted = 0;
    const loop = skyLoop(() => {
      painted++;
      return true;
    }, frames);
    run(2);
    loop.stop();
    loop.wake();
    run(5);
    expect(painted).toBe(2);
    expect(waiting()).toBe(0);
  });

  it('does not paint a hidden page and resumes when woken after it is shown', () => {
    const { frames, run, hide, waiting } = manualFrames();
    let painted = 0;
    const loop = skyLoop(() => {
      painted++;
      return true;
    }, frames);
    run(1);
    hide(true);
    run(5);
    expect(painted).toBe(1);
    expect(waiting()).toBe(0);
    hide(false);
    loop.wake();
    run(2);
    expect(painted).toBe(3);
  });
});
