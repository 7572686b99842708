import { expect, test } from 'vitest';
import { useHelpStore } from './helpStore';

const world = { readOnly: false, web: false, biomes: [], conversations: [] };
const steps = [{ action: 'create_biome', name: 'Airway' }];

test('a newer proposal expires the waiting card of the same help conversation only', () => {
  const store = useHelpStore.getState();
  store.showProposal('a', 'help-1', { steps }, world);
  store.showProposal('other', 'help-2', { steps }, world);
  store.showProposal('b', 'help-1', { steps }, world);
  const cards = useHelpStore.getState().cards;
  expect([cards.a.status, cards.other.status, cards.b.status]).toEqual(['expired', 'shown', 'shown']);
  useHelpStore.getState().keepCard('a');
  useHelpStore.getState().keepCard('b');
  expect([useHelpStore.getState().cards.a.status, useHelpStore.getState().cards.b.status]).toEqual(['expired', 'kept']);
});

test('requests keep the last twenty, a repeated call id replacing the older one', () => {
  for (let i = 0; i < 25; i++) useHelpStore.getState().record({ callId: `c${i % 22}`, sessionId: 's', target: 'home', at: i, outcome: 'opened' });
  const requests = useHelpStore.getState().requests;
  expect(requests).toHaveLength(20);
  expect(requests.filter((r) => r.callId === 'c0')).toEqual([expect.objectContaining({ at: 22 })]);
});
