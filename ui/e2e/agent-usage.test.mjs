// Token accounting of the application's own engine, end to end: a turn in the conversation
// pane against the real engine, whose model (tests/acp/fake_model_server.py) reports chosen
// token counts, and then `agent_usage` reading what the engine stored for that turn in its
// database as the "workbench" entry, for today and the week, drawn by the rail's activity
// popover once the window regains focus.
// Run: xvfb-run -a node --test --test-concurrency=1 e2e/agent-usage.test.mjs (VEXA_BIN, UI_DIST as for ui/e2e).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startConversationRig, until } from './harness.mjs';
import { draftPage, explained, pane, send, TURN_MS } from './pane.mjs';

let rig;

before(async () => {
  rig = await startConversationRig();
});

after(async () => {
  await rig?.stop();
});

test("an engine turn's tokens are counted as the workbench's usage", async () => {
  const { page } = await draftPage(rig.browser, rig.server);
  const day = new Date();
  day.setHours(0, 0, 0, 0);
  const today = day.getTime();
  const week = today - 6 * 24 * 3600 * 1000;
  const before = await rig.app.answer('agent_usage', { todayStartMs: today, weekStartMs: week });
  assert.equal(
    before.agents.some((a) => a.agent === 'workbench' && a.today.inputTokens > 0),
    false,
    `usage before any turn: ${JSON.stringify(before.agents)}`,
  );
  // 1,234 prompt tokens of which 200 were read from the provider's cache, 56 written.
  await send(page, 'USAGE:1234:200:56');
  await explained(page, pane(page).locator('.lc-agent', { hasText: 'Counted.' }), TURN_MS);
  // The reply's text streams before the engine writes the step's token counts, so the
  // usage is read until the step has been stored.
  let counted;
  await until(
    async () => {
      counted = await rig.app.answer('agent_usage', { todayStartMs: today, weekStartMs: week });
      return counted.agents.some((a) => a.agent === 'workbench' && a.today.outputTokens > 0);
    },
    'The engine never stored the token counts of the finished turn.',
    30000,
  );
  const workbench = counted.agents.find((a) => a.agent === 'workbench');
  assert.ok(workbench, `no workbench entry: ${JSON.stringify(counted)}`);
  // The engine stores the uncached part as input; a custom provider's turn has no price.
  const expected = { inputTokens: 1034, outputTokens: 56, cacheReadTokens: 200, cacheWriteTokens: 0, costUsd: 0, pricedTurns: 0, unpricedTurns: 1 };
  assert.deepEqual(workbench.today, expected);
  assert.deepEqual(workbench.week, expected);

  // The page's usage summary is refreshed when the window gains focus; the popover's
  // workbench line then shows the unpriced turn's tokens (1,034 + 56 + 200 = "1.3k").
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.getByTestId('rail-activity').click();
  const popover = page.getByRole('dialog', { name: 'Activity' });
  const line = popover.getByRole('button', { name: /Quamor/ });
  await explained(page, line.getByText('1.3k tokens'), 20000);
  await line.click();
  await popover.getByText(/Today: 1\.3k tokens/).waitFor({ timeout: 10000 });
});
