// The cloud account store: ordering of reads, the switch and the forced sign-out.
import { afterEach, describe, expect, test } from 'vitest';
import { quamorStatus } from '../test/answers';
import { installWindow, uninstallWindow, type FakeHost } from '../test/fakeWindow';

afterEach(() => uninstallWindow());

async function load() {
  const host: FakeHost = installWindow({ desktop: true });
  const cloud = await import('./cloudStore');
  const engine = await import('./engineStore');
  return { host, ...cloud, ...engine };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// The first test of each group pays for importing the stores, which is slow on a loaded machine.
describe('refresh', { timeout: 20000 }, () => {
  test('of two quick refreshes only the later answer is applied', async () => {
    const { host, useCloudStore } = await load();
    const first = deferred<unknown>();
    const answers = [first.promise, Promise.resolve(quamorStatus({ cloudEnabled: true, signedIn: true, labName: 'Second' }))];
    host.answers.set('quamor_status', () => answers.shift());
    host.answers.set('quamor_refresh_account', () => quamorStatus({ signedIn: true, labName: 'Second' }));
    const a = useCloudStore.getState().refresh();
    const b = useCloudStore.getState().refresh();
    await b;
    first.resolve(quamorStatus({ cloudEnabled: true, signedIn: false, labName: 'First' }));
    await a;
    expect(useCloudStore.getState().labName).toBe('Second');
    expect(useCloudStore.getState().status).toBe('signedIn');
  });

  test('a failure keeps the message; an interrupted switch asks for recovery', async () => {
    const { host, useCloudStore } = await load();
    host.answers.set('quamor_status', () => Promise.reject('cloud_change_pending: Retry disabling Quamor Cloud to finish the interrupted change.'));
    await useCloudStore.getState().refresh();
    const s = useCloudStore.getState();
    expect(s.cloudEnabled).toBeNull();
    expect(s.cloudRecovery).toBe(true);
    expect(s.credentialError).toMatch(/^cloud_change_pending:/);
  });

  test('every refusal of the status is shown, also one saying the command is not built', async () => {
    const { host, useCloudStore } = await load();
    const refusal = 'The command quamor_status is not available in this build of Quamor yet.';
    host.answers.set('quamor_status', () => Promise.reject(refusal));
    await useCloudStore.getState().refresh();
    expect(useCloudStore.getState().cloudEnabled).toBeNull();
    expect(useCloudStore.getState().credentialError).toBe(refusal);
  });
});

describe('the cloud switch', { timeout: 20000 }, () => {
  test('switching on while a reply is being sent does nothing and leaves the switch off', async () => {
    const { host, useCloudStore, useEngineStore } = await load();
    useCloudStore.setState({ cloudEnabled: false, status: 'signedOut' });
    useEngineStore.setState({ sending: true });
    await useCloudStore.getState().setCloudEnabled(true);
    expect(host.calls.map((c) => c.cmd)).not.toContain('quamor_set_cloud_enabled');
    expect(useCloudStore.getState().cloudEnabled).toBe(false);
    expect(useCloudStore.getState().cloudChanging).toBe(false);
  });

  test('a failed switch shows the first error and re-reads the real state', async () => {
    const { host, useCloudStore } = await load();
    useCloudStore.setState({ cloudEnabled: true, status: 'signedIn' });
    host.answers.set('quamor_set_cloud_enabled', () => Promise.reject('The switch could not be saved.'));
    host.answers.set('quamor_status', () => quamorStatus({ cloudEnabled: true, signedIn: true }));
    const before = useCloudStore.getState().cloudGeneration;
    await useCloudStore.getState().setCloudEnabled(false);
    const s = useCloudStore.getState();
    expect(s.cloudError).toBe('The switch could not be saved.');
    expect(s.cloudEnabled).toBe(true);
    expect(s.cloudGeneration).toBe(before + 1);
    expect(s.cloudChanging).toBe(false);
  });
});

describe('sign-out', { timeout: 20000 }, () => {
  test('a forced sign-out is ignored when the cloud was switched off elsewhere', async () => {
    const { host, useCloudStore } = await load();
    useCloudStore.setState({ cloudEnabled: true, status: 'signedIn', labName: 'Lab' });
    host.answers.set('quamor_status', () => quamorStatus({ cloudEnabled: false, signedIn: true }));
    await useCloudStore.getState().signOut('Your device was signed out.');
    expect(host.calls.map((c) => c.cmd)).not.toContain('quamor_sign_out');
    expect(useCloudStore.getState().status).toBe('signedIn');
  });

  test('a sign-out clears the account and keeps the notice for the gate', async () => {
    const { host, useCloudStore } = await load();
    useCloudStore.setState({ cloudEnabled: true, status: 'signedIn', labName: 'Lab', role: 'leader' });
    host.answers.set('quamor_status', () => quamorStatus({ cloudEnabled: true, signedIn: true }));
    await useCloudStore.getState().signOut('Your device was signed out.');
    const s = useCloudStore.getState();
    expect([s.status, s.labName, s.role, s.notice]).toEqual(['signedOut', null, null, 'Your device was signed out.']);
  });
});
