// Which of layout, nothing or the sign-in screen the cloud gate shows.
import { expect, test } from 'vitest';
import { cloudGateView } from './gates';

const base = {
  cloudEnabled: null as boolean | null,
  status: 'unknown' as 'unknown' | 'signedIn' | 'signedOut',
  credentialError: null as string | null,
  cloudError: null as string | null,
  cloudRecovery: false,
  cloudChanging: false,
};

type GateState = Parameters<typeof cloudGateView>[0];

test.each<[string, Partial<GateState>, string]>([
  ['cloud off', { cloudEnabled: false }, 'layout'],
  ['cloud on and signed in', { cloudEnabled: true, status: 'signedIn' }, 'layout'],
  ['cloud on and signed out', { cloudEnabled: true, status: 'signedOut' }, 'signIn'],
  ['cloud on, account still unknown', { cloudEnabled: true }, 'signIn'],
  ['undetermined', {}, 'nothing'],
  ['undetermined with a failed read', { credentialError: 'No answer.' }, 'signIn'],
  ['undetermined during a switch change', { cloudChanging: true }, 'signIn'],
  ['an interrupted change', { cloudRecovery: true }, 'signIn'],
])('%s', (_name, state, view) => {
  expect(cloudGateView({ ...base, ...state }, true)).toBe(view);
});

test('outside the desktop shell (or in the web client) the gate never applies', () => {
  expect(cloudGateView({ ...base, cloudEnabled: true, status: 'signedOut' }, false)).toBe('layout');
});
