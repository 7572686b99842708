import { afterEach, expect, test, vi } from 'vitest';

const probes: string[] = [];
vi.mock('../../bridge/commands', () => ({
  computeProbe: (host: string) => {
    probes.push(host);
    return host === 'down' ? Promise.reject('ssh: connect to host down port 22: Connection refused') : Promise.resolve({ reachable: true, cores: 8 });
  },
  listSshHosts: () => Promise.reject('boom'),
  sshSessions: () => Promise.resolve([{ host: 'b', status: 'connected' }]),
  systemResources: () => Promise.resolve(null),
  quamorLabUsage: () => Promise.reject('offline'),
}));

const { hostDot, orderedHosts, useActivityStore } = await import('./activityStore');

afterEach(() => {
  probes.length = 0;
});

test('hovering the same host twice sends one probe; a failed probe counts as unreachable', async () => {
  const store = useActivityStore.getState();
  store.probe('a');
  store.probe('a');
  store.probe('down');
  await vi.waitFor(() => expect(useActivityStore.getState().probes.down?.state).toBe('failed'));
  expect(probes).toEqual(['a', 'down']);
  const state = useActivityStore.getState();
  expect(hostDot('a', state.probes, [])).toBe('green');
  expect(hostDot('down', state.probes, [])).toBe('red');
  expect(hostDot('c', state.probes, [])).toBe('grey');
  expect(hostDot('c', state.probes, [{ host: 'c', status: 'connected' }])).toBe('green');
});

test('a failed refresh keeps the last answer; connected hosts come first', async () => {
  useActivityStore.setState({ hosts: ['a', 'b', 'c'] });
  await useActivityStore.getState().refresh();
  const state = useActivityStore.getState();
  expect(state.hosts).toEqual(['a', 'b', 'c']);
  expect(orderedHosts(state.hosts ?? [], state.sessions)).toEqual(['b', 'a', 'c']);
});
