// The exhaustive searches of the conversations shown in this window: one tracker per
// question, restored when a conversation's history is read and polled while its question
// is on screen. The cards of the conversation view read `trackers`, keep a shown
// question's sweep polled with `useSweepWatch`, and act through `sweepAction`.
import { useEffect } from 'react';
import { create } from 'zustand';
import { quamorSweepCancel, quamorSweepCompute, quamorSweepStart, quamorSweepStatus } from '../../bridge/commands';
import { debugLog, getClient } from '../engineStore';
import { conversationPorts } from '../ports';
import type { HistoryMessage } from '../engine/types';
import { readAnswerPart } from './knowledge';
import { SweepTrackers, type SweepTracker } from './sweeps';

interface SweepState {
  trackers: Record<string, SweepTracker>;
}

export const useSweepStore = create<SweepState>()(() => ({ trackers: {} }));

export const sweeps = new SweepTrackers(
  {
    status: (id) => quamorSweepStatus(id),
    start: (id, criterion, pageIds) => quamorSweepStart(id, criterion, pageIds),
    compute: (id, keep) => quamorSweepCompute(id, keep),
    cancel: (id) => quamorSweepCancel(id),
  },
  (t) => useSweepStore.setState({ trackers: { ...useSweepStore.getState().trackers, [t.messageId]: { ...t } } }),
  {
    texts: async (sessionId, messageId) => {
      const client = getClient();
      if (!client) return [];
      return (await client.getMessages(sessionId)).find((m) => m.id === messageId)?.parts ?? [];
    },
    store: async (sessionId, messageId, partId, text) => {
      const client = getClient();
      if (!client) throw new Error('Not connected to the OpenCode runtime.');
      await client.appendTextPart(sessionId, messageId, text, partId, 'exhaustive-search');
    },
    // The question's message lives in the engine; the thread that shows the answer is the
    // conversation store's, reached through the ports the app hands in at start (the store
    // imports this module lazily, so this module cannot import the store).
    showAnswer: (sessionId, messageId, answer) => conversationPorts().showSweepAnswer(sessionId, messageId, answer),
    log: (line) => debugLog(line),
  },
);

// Start (with the chosen pages and criterion), compute (with the keys of the kept values),
// cancel and refresh of one question's sweep.
export function sweepAction(
  messageId: string,
  action: 'start' | 'compute' | 'cancel' | 'refresh',
  args: { criterion?: string | null; pageIds?: string[]; keep?: string[] } = {},
): Promise<void> {
  return action === 'refresh' ? sweeps.poll(messageId) : sweeps.act(messageId, action, args);
}

// Keeps the sweep of a question polled while the component showing it is mounted.
export function useSweepWatch(messageId: string | null | undefined): SweepTracker | undefined {
  useEffect(() => (messageId ? sweeps.watch(messageId) : undefined), [messageId]);
  return useSweepStore((s) => (messageId ? s.trackers[messageId] : undefined));
}

// Every exhaustive question of a conversation's history gets its tracker.
export function restoreSweeps(sessionId: string, messages: HistoryMessage[]): void {
  const questions: { messageId: string; runText: string; answered: boolean }[] = [];
  for (const m of messages) {
    if (m.role !== 'user' || !m.id) continue;
    const texts = m.parts.flatMap((p) => (p.type === 'text' ? [p.text] : []));
    const runText = texts.find((t) => t.includes('```quamor-exhaustive-run'));
    if (!runText) continue;
    questions.push({ messageId: m.id, runText, answered: texts.some((t) => readAnswerPart(t) !== null) });
  }
  if (questions.length) sweeps.restore(sessionId, questions);
}
