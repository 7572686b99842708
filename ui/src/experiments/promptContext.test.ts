import { describe, expect, it } from 'vitest';
import { withoutTurnContext, withTurnContext } from '../agents/turnContext';
import { MOVED, UNAVAILABLE, boundContext, creationContext, decideContext, type ContextFacts } from './promptContext';

const binding = { directory: '/w/biome', folder: 'exp-1', experimentId: 'E1', origin: 'ses_origin' };

const facts = (over: Partial<ContextFacts>): ContextFacts => ({
  sessionId: 'ses_1',
  draft: false,
  binding: null,
  turnAgent: null,
  chat: false,
  biome: true,
  bindingBiome: false,
  experimentsOn: true,
  recordFolder: async () => null,
  ...over,
});

describe('the prompt context of experiment conversations', () => {
  const bound = { binding, turnAgent: 'experiment', bindingBiome: true, recordFolder: async () => 'exp-1' };
  it.each<[string, Partial<ContextFacts>, Awaited<ReturnType<typeof decideContext>>]>([
    ['a bound assistant names its experiment', bound, { context: boundContext(binding) }],
    ['a bound conversation on another agent is refused', { ...bound, turnAgent: 'build' }, { refusal: UNAVAILABLE }],
    ['a bound conversation without a job agent is refused', { ...bound, turnAgent: null }, { refusal: UNAVAILABLE }],
    ['a binding into an imported biome is refused', { ...bound, bindingBiome: false }, { refusal: UNAVAILABLE }],
    ['a record moved to another folder is refused', { ...bound, recordFolder: async () => 'exp-2' }, { refusal: MOVED }],
    ['a record that no longer reads is refused as moved', { ...bound, recordFolder: async () => null }, { refusal: MOVED }],
    ['a plain biome conversation learns how to create a record', {}, { context: creationContext('ses_1') }],
    ['not a draft', { draft: true }, { context: null }],
    ['not a chat', { chat: true }, { context: null }],
    ['not with a job agent', { turnAgent: 'knowledge' }, { context: null }],
    ['not outside a biome', { biome: false }, { context: null }],
    ['not with experiments off', { experimentsOn: false }, { context: null }],
  ])('%s', async (_name, over, expected) => {
    expect(await decideContext(facts(over))).toEqual(expected);
  });

  it('writes the identifiers as JSON strings, so a quote in a name cannot end the sentence', () => {
    expect(boundContext({ experimentId: 'E"1', folder: 'exp 1' })).toBe(
      'Work only on experiment "E\\"1" in "experiments/exp 1". Confirm its identity with experiment-tracking before recording a fact. Opening this conversation does not resume the manipulation.',
    );
    expect(creationContext('ses_9')).toBe(
      'If asked to create an experiment, use experiment-tracking to create a new record with --conversation "ses_9". Keep the manipulation paused until the researcher starts it.',
    );
  });

  it('is taken off the person’s message when history is shown', () => {
    for (const context of [boundContext(binding), creationContext('ses_1')]) {
      expect(withoutTurnContext(withTurnContext('Step done.', context))).toBe('Step done.');
    }
  });
});
