// The galaxy frame loop: it paints while the picture changes, sleeps once it is still,
// wakes on demand, never paints after it is stopped or while the page is hidden, and draws
// a sky that only turns at its own slower pace.
import { describe, expect, it } from 'vitest';
import { skyLoop, TURN_FRAME_MS, turnStep, TURN_RADIANS_PER_MS, type FrameSource, type SkyMotion } from './sky';

// A display refreshing every 16 ms and timers on one clock that runs only when the test
// says so.
function manualFrames() {
  let next = 1;
  let hidden = false;
  let clock = 0;
  const pending = new Map<number, (now: number) => void>();
  const timers = new Map<number, { at: number; run: () => void }>();
  const frames: FrameSource = {
    request: (tick) => {
      pending.set(next, tick);
      return next++;
    },
    cancel: (id) => void pending.delete(id),
    later: (run, ms) => {
      timers.set(next, { at: clock + ms, run });
      return next++;
    },
    clear: (id) => void timers.delete(id),
    hidden: () => hidden,
  };
  // One display refresh: due timers fire, then the frames asked for until now are drawn.
  const refresh = () => {
    clock += 16;
    for (const [id, t] of [...timers.entries()])
      if (t.at <= clock) {
        timers.delete(id);
        t.run();
      }
    const due = [...pending.values()];
    pending.clear();
    for (const tick of due) tick(clock);
  };
  const run = (count: number) => {
    for (let i = 0; i < count; i++) refresh();
  };
  const hide = (h: boolean) => {
    hidden = h;
  };
  return { frames, run, hide, waiting: () => pending.size + timers.size, now: () => clock };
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

  it('draws a sky that only turns every TURN_FRAME_MS, and a wake in the pause draws at once', () => {
    const { frames, run, waiting } = manualFrames();
    const painted: number[] = [];
    let motion: SkyMotion = 'turning';
    const loop = skyLoop((now) => {
      painted.push(now);
      return motion;
    }, frames);
    run(Math.ceil((10 * TURN_FRAME_MS) / 16));
    // About one frame per pause (each pause ends on the next refresh), never one per refresh.
    expect(painted.length).toBeGreaterThanOrEqual(8);
    expect(painted.length).toBeLessThanOrEqual(11);
    for (let i = 1; i < painted.length; i++) expect(painted[i]! - painted[i - 1]!).toBeGreaterThanOrEqual(TURN_FRAME_MS);
    // A drag or a new size does not wait for the pause to end, and then moves at the
    // display's pace: a frame on every refresh.
    const before = painted.length;
    motion = true;
    loop.wake();
    run(1);
    expect(painted.length).toBe(before + 1);
    const moving = painted.length;
    run(5);
    expect(painted.length).toBe(moving + 5);
    // Stopped in a pause: nothing is left waiting, no frame and no timer.
    motion = 'turning';
    run(1);
    loop.stop();
    expect(waiting()).toBe(0);
    run(20);
    expect(painted.length).toBe(moving + 6);
  });

  it('turns by the clock: the same angle per second at any pace, bounded after a long sleep', () => {
    const angleAfterOneSecond = (step: number) => {
      let angle = 0;
      let last: number | null = null;
      for (let now = 0; now <= 1000; now += step) {
        angle += turnStep(last, now);
        last = now;
      }
      return angle;
    };
    for (const step of [8, 40, 125]) expect(angleAfterOneSecond(step)).toBeCloseTo(1000 * TURN_RADIANS_PER_MS, 9);
    // The first frame, a clock that went back, and a wake after a minute asleep.
    expect(turnStep(null, 500)).toBe(0);
    expect(turnStep(500, 400)).toBe(0);
    expect(turnStep(0, 60_000)).toBeLessThan(0.25 * 1000 * TURN_RADIANS_PER_MS * 1.0001);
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
