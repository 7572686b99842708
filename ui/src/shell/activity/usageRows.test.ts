// The popover's reading of the usage summary, in the shape `agent_usage` answers it: only
// the workbench's own entry becomes a row, and the per-conversation spend list is read from
// the summary's sessions and titled from the conversations the page knows.
import { describe, expect, it } from 'vitest';
import { spendList, usageRows } from './usageRows';

const totals = (costUsd: number, pricedTurns: number, unpricedTurns = 0) => ({
  inputTokens: 1000,
  outputTokens: 200,
  cacheReadTokens: 0,
  cacheWriteTokens: 0,
  costUsd,
  pricedTurns,
  unpricedTurns,
});
const none = totals(0, 0);

const summary = {
  agents: [
    { agent: 'claude', today: totals(3, 1), week: totals(3, 1) },
    { agent: 'workbench', today: totals(1.5, 1), week: totals(2.25, 2) },
    { agent: 'codex', today: totals(0, 0, 1), week: totals(0, 0, 1) },
  ],
  sessions: [
    { sessionId: 'ses_b', week: totals(1.5, 1) },
    { sessionId: 'ses_a', week: totals(0.75, 1) },
    { sessionId: '', week: totals(9, 1) },
    { week: totals(9, 1) },
  ],
  codexRateLimits: [],
};

describe('the usage summary in the popover', () => {
  it('makes one row of the workbench entry only, and none without a figure', () => {
    const rows = usageRows(summary);
    expect(rows.map((r) => [r.agent, r.today?.costUsd, r.week?.costUsd, r.windows])).toEqual([['workbench', 1.5, 2.25, []]]);
    expect(usageRows({ agents: [{ agent: 'workbench', today: none, week: none }] })).toEqual([]);
    for (const odd of [null, 'text', { agents: 'x' }, { agents: [null, 3] }]) expect(usageRows(odd)).toEqual([]);
  });

  it('lists the sessions in the answer’s order, titled when the conversation is known', () => {
    const titles: Record<string, string> = { ses_b: 'Plate reader analysis' };
    const list = spendList(summary, (id) => titles[id] ?? null);
    expect(list.map((s) => [s.id, s.title, s.week?.costUsd])).toEqual([
      ['ses_b', 'Plate reader analysis', 1.5],
      ['ses_a', null, 0.75],
    ]);
    expect(spendList({ conversations: [{ id: 'x', title: 't' }] })).toEqual([]);
  });
});
