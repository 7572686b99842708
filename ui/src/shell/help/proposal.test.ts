import { describe, expect, test } from 'vitest';
import { proposeCard, runCard, type HelpWorld, type ProposalCard, type ProposalPorts } from './proposal';

const world = (over: Partial<HelpWorld> = {}): HelpWorld => ({
  readOnly: false,
  web: false,
  biomes: [
    { id: 'b1', name: 'Airway', shared: false },
    { id: 'b2', name: 'Lab shared', shared: true },
  ],
  conversations: [
    { id: 'c1', title: 'Counts', biome: 'b1', outside: false },
    { id: 'c2', title: 'Loose', biome: null, outside: false },
    { id: 'c3', title: 'Claude run', biome: null, outside: true },
    { id: 'c4', title: 'In shared', biome: 'b2', outside: false },
  ],
  ...over,
});

const create = (name: string) => ({ action: 'create_biome', name });
const move = (conversation: string, biome: string) => ({ action: 'move_conversation', conversation, biome });

describe('help proposals', () => {
  test.each<[string, unknown, HelpWorld | undefined, string, number | undefined]>([
    ['eleven steps', Array.from({ length: 11 }, (_, i) => create(`B${i}`)), undefined, 'bad_step', undefined],
    ['no steps', [], undefined, 'bad_step', undefined],
    ['not a list', { action: 'create_biome', name: 'x' }, undefined, 'bad_step', undefined],
    ['unknown action', [{ action: 'delete_biome', biome: 'b1' }], undefined, 'bad_step', undefined],
    ['extra argument', [{ action: 'create_biome', name: 'x', color: 'red' }], undefined, 'bad_step', undefined],
    ['missing argument', [{ action: 'rename_biome', name: 'x' }], undefined, 'bad_step', undefined],
    ['name of 101 characters', [create('n'.repeat(101))], undefined, 'bad_step', undefined],
    ['blank name', [create('   ')], undefined, 'bad_step', undefined],
    ['control character', [create('a\u0007b')], undefined, 'bad_step', undefined],
    ['number for a text', [{ action: 'rename_conversation', conversation: 'c2', name: 5 }], undefined, 'bad_step', undefined],
    ['step:2 in step 1', [move('c2', 'step:2'), create('New')], undefined, 'unknown_biome', 1],
    ['step:1 naming a move', [move('c2', 'b1'), move('c3', 'step:1')], undefined, 'unknown_biome', 2],
    ['unknown biome', [move('c2', 'b9')], undefined, 'unknown_biome', 1],
    ['unknown conversation', [move('c9', 'b1')], undefined, 'unknown_conversation', 1],
    ['read-only access', [create('New')], world({ readOnly: true }), 'read_only', 1],
    ['create in the web client', [create('New')], world({ web: true }), 'desktop_only', 1],
    ['same biome name', [{ action: 'rename_biome', biome: 'b1', name: 'Airway' }], undefined, 'same_name', 1],
    ['same title', [{ action: 'rename_conversation', conversation: 'c1', name: 'Counts' }], undefined, 'same_name', 1],
    ['outside agent', [move('c3', 'b1')], undefined, 'engine_cannot_move', 1],
    ['already there', [create('X'), move('c1', 'b1')], undefined, 'already_there', 2],
    ['into a shared biome', [move('c2', 'b2')], undefined, 'shared_biome', 1],
    ['out of a shared biome', [move('c4', 'b1')], undefined, 'shared_biome', 1],
  ])('%s is refused', (_name, steps, w, reason, step) => {
    const card = proposeCard('call', 's', { steps }, w ?? world());
    expect(card.status).toBe('refused');
    expect(card.reason).toBe(reason);
    expect(card.step).toBe(step);
  });

  test('a valid proposal is shown with names, trimmed and cut for display', () => {
    const long = 'L'.repeat(100);
    const card = proposeCard('call', 's', { steps: [create(`  ${long}  `), move('c2', 'step:1'), move('c1', 'step:1')] }, world());
    expect(card.status).toBe('shown');
    expect(card.raw[0].name).toBe(long);
    expect(card.steps[1]).toEqual({ action: 'move_conversation', values: { conversation: 'Loose', biome: `${'L'.repeat(79)}…` } });
  });
});

describe('running a card', () => {
  const ports = (calls: string[], over: Partial<ProposalPorts> = {}): ProposalPorts => ({
    world: () => world(),
    createBiome: async (name) => (calls.push(`create ${name}`), 'b-new'),
    renameBiome: async (id, name) => void calls.push(`rename-biome ${id} ${name}`),
    renameConversation: async (id, name) => void calls.push(`rename ${id} ${name}`),
    moveConversation: async (id, biome) => void calls.push(`move ${id} ${biome}`),
    ...over,
  });

  test('steps run in order and a created biome is named by later steps', async () => {
    const calls: string[] = [];
    const seen: ProposalCard[] = [];
    const card = proposeCard(
      'c',
      's',
      { steps: [create('New'), move('c2', 'step:1'), { action: 'rename_conversation', conversation: 'c2', name: 'Moved' }] },
      world(),
    );
    const end = await runCard(card, ports(calls), (c) => seen.push(c));
    expect(calls).toEqual(['create New', 'move c2 b-new', 'rename c2 Moved']);
    expect(end).toMatchObject({ status: 'done', done: 3 });
    expect(seen.map((c) => c.status)).toEqual(['running', 'running', 'running', 'running', 'done']);
  });

  test('a failure stops at its step and keeps the earlier ones; a changed world refuses', async () => {
    const calls: string[] = [];
    const card = proposeCard('c', 's', { steps: [create('New'), move('c2', 'b1')] }, world());
    const failed = await runCard(
      card,
      ports(calls, {
        moveConversation: async () => {
          throw new Error('disk full');
        },
      }),
      () => {},
    );
    expect(failed).toMatchObject({ status: 'stopped', reason: 'failed', step: 2, detail: 'disk full', done: 1 });
    expect(calls).toEqual(['create New']);
    const changed = await runCard(card, ports([], { world: () => world({ readOnly: true }) }), () => {});
    expect(changed).toMatchObject({ status: 'stopped', reason: 'read_only', step: 1, done: 0 });
    // Only a shown card runs.
    expect(await runCard({ ...card, status: 'kept' }, ports(calls), () => {})).toMatchObject({ status: 'kept' });
  });
});
