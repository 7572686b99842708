// A place help named in an ordinary conversation moves the window only when the person
// presses "Go to", and the offer then records what happened.
import { afterEach, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../../test/fakeWindow';

afterEach(() => uninstallWindow());

test.each([
  ['a known screen opens', 'runs', null, 'opened', ['/runs']],
  ['a place Quamor does not know moves nothing', 'nowhere', null, 'unknown', []],
  ['an anchor the place does not have moves nothing', 'runs', 'composer-input', 'unknown', []],
])('%s', async (_name, target, anchor, outcome, visited) => {
  installWindow({ desktop: true });
  const { installAppPorts } = await import('../ports');
  const { goToOffered } = await import('./HelpOffers');
  const { useHelpStore } = await import('./helpStore');
  const went: string[] = [];
  installAppPorts({ navigate: (path) => void went.push(path) });
  const offer = { callId: 'c1', sessionId: 's1', target, anchor, at: 0, outcome: 'offered' as const, screen: null };
  useHelpStore.getState().record(offer);
  await goToOffered(offer);
  expect(went).toEqual(visited);
  expect(useHelpStore.getState().requests.find((r) => r.callId === 'c1')?.outcome).toBe(outcome);
});
