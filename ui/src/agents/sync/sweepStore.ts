// The exhaustive searches of the conversations shown in this window: one tracker per
// question, restored when a conversation's history is read and polled while its question
// is on screen. The cards of the conversation view read `trackers` and call `watch`.
import { create } from 'zustand';
import { quamorSweepCancel, quamorSweepCompute, quamorSweepStart, quamorSweepStatus } from '../../bridge/commands';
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
);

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
