// Tasks of their own, soon, and the task right after the next frame.

// Runs `run` in a task of its own soon: a message port's task is not delayed like a nested
// timer's. One channel serves every call (a stream may ask for one per line), each message
// one task, in the order they were asked for.
let tasks: { port: MessagePort; waiting: (() => void)[] } | null = null;
export function nextTask(run: () => void): void {
  if (typeof MessageChannel !== 'function') {
    setTimeout(run, 0);
    return;
  }
  if (!tasks) {
    const channel = new MessageChannel();
    const made = { port: channel.port2, waiting: [] as (() => void)[] };
    channel.port1.onmessage = () => made.waiting.shift()?.();
    // Under Node (the tests) an idle channel must not keep the process alive.
    for (const port of [channel.port1, channel.port2]) (port as { unref?: () => void }).unref?.();
    tasks = made;
  }
  tasks.waiting.push(run);
  tasks.port.postMessage(null);
}

// Runs `run` in the task right after the next frame, once that frame's style, layout and
// paint are done; without animation frames, at the next 16 ms tick.
export function afterNextFrame(run: () => void): void {
  const raf = (globalThis as { requestAnimationFrame?: (callback: () => void) => unknown }).requestAnimationFrame;
  if (typeof raf === 'function') raf(() => nextTask(run));
  else setTimeout(run, 16);
}
