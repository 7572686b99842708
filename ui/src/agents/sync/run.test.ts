// A finished turn's conversation that is not yet ready for the history and biome passes is
// watched until it is, and the passes then run once for it.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { useEngineStore } from '../engineStore';
import { useRuntimeStore } from '../runtimeStore';
import type { Thread } from '../conversation/thread';
import { PASS_READY_WAIT_MS, whenReadyForPasses } from './run';

const ID = 'ses_ready';
const finished: Thread = {
  blocks: [
    { kind: 'user', id: 'u1', text: 'hello' },
    { kind: 'status-line', id: 's1', text: 'done', tone: 'done' },
  ],
} as unknown as Thread;
const streaming: Thread = { blocks: [{ kind: 'user', id: 'u1', text: 'hello' }] } as unknown as Thread;

function state({ sending = false, running = false, listed = true, thread = finished as Thread | undefined }) {
  useRuntimeStore.setState({
    sendingSessions: sending ? { [ID]: true } : {},
    sessions: listed ? ([{ id: ID, title: 'A', directory: '/w', updated: 1 }] as never) : [],
    threads: thread ? { [ID]: thread } : {},
  });
  useEngineStore.setState({ runningSessions: running ? { [ID]: true } : {} });
}

afterEach(() => {
  vi.useRealTimers();
  state({});
});

describe('passes after a turn', () => {
  test.each([
    ['its prompt request still in flight', { sending: true }],
    ['still marked running', { running: true }],
    ['not in the conversation list yet', { listed: false }],
    ['its thread without the turn’s end', { thread: streaming }],
  ])('a conversation %s gets the passes once it is ready, and only once', (_name, notReady) => {
    state(notReady);
    const run = vi.fn();
    whenReadyForPasses(ID, run);
    expect(run).not.toHaveBeenCalled();
    state({});
    expect(run).toHaveBeenCalledTimes(1);
    state({ sending: true });
    state({});
    expect(run).toHaveBeenCalledTimes(1);
  });

  test('a ready conversation is not watched: the passes already ran for it', () => {
    state({});
    const run = vi.fn();
    whenReadyForPasses(ID, run);
    state({ sending: true });
    state({});
    expect(run).not.toHaveBeenCalled();
  });

  test('a second turn end replaces the watch; past the wait nothing runs', () => {
    vi.useFakeTimers();
    state({ sending: true });
    const first = vi.fn();
    const second = vi.fn();
    whenReadyForPasses(ID, first);
    whenReadyForPasses(ID, second);
    vi.advanceTimersByTime(PASS_READY_WAIT_MS + 1);
    state({});
    expect(first).not.toHaveBeenCalled();
    expect(second).not.toHaveBeenCalled();
  });
});
