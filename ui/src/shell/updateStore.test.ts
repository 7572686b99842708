// The update store: when it checks, what it holds and releases, and the notice.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { quamorStatus } from '../test/answers';
import { installWindow, uninstallWindow } from '../test/fakeWindow';

afterEach(() => {
  vi.useRealTimers();
  uninstallWindow();
});

async function load(cloudEnabled: boolean | null = true) {
  const host = installWindow({ desktop: true });
  host.answers.set('plugin:app|version', () => '0.10.10');
  const update = await import('./updateStore');
  const { useCloudStore } = await import('../agents/cloudStore');
  const { useEngineStore } = await import('../agents/engineStore');
  useCloudStore.setState({ cloudEnabled, status: 'signedIn' });
  // The engine restart a cloud switch asks for is the engine store's own concern (tested
  // there); here it stands still, so only the update and switch commands are seen.
  useEngineStore.setState({ bootstrap: async () => {}, loadCatalog: async () => {} });
  const cmds = () => host.calls.map((c) => c.cmd);
  return { host, ...update, useCloudStore, useEngineStore, cmds };
}

describe('check', () => {
  test('with the cloud off nothing is sent and the card stays hidden', async () => {
    const { useUpdateStore, cmds, noticeVisible } = await load(false);
    await useUpdateStore.getState().check();
    expect(cmds()).toEqual([]);
    expect(noticeVisible(useUpdateStore.getState())).toBe(false);
  });

  test('an answer of null is "up to date" and hides the card', async () => {
    const { host, useUpdateStore, noticeVisible } = await load();
    host.answers.set('quamor_update_check', () => null);
    await useUpdateStore.getState().check();
    expect(useUpdateStore.getState().status).toBe('upToDate');
    expect(useUpdateStore.getState().currentVersion).toBe('0.10.10');
    expect(noticeVisible(useUpdateStore.getState())).toBe(false);
  });

  test('two checks in quick succession send one request', async () => {
    const { host, useUpdateStore, cmds } = await load();
    host.answers.set('quamor_update_check', () => ({ rid: 1, version: '1.0.0', body: '  Notes  ' }));
    await Promise.all([useUpdateStore.getState().check(), useUpdateStore.getState().check()]);
    expect(cmds().filter((c) => c === 'quamor_update_check')).toHaveLength(1);
    expect(useUpdateStore.getState().available).toEqual({ version: '1.0.0', notes: 'Notes' });
  });

  test('a dismissed version stays hidden and a newer one shows; the older record is released', async () => {
    const { host, useUpdateStore, noticeVisible } = await load();
    let offered = { rid: 1, version: '1.0.0', body: null as string | null };
    host.answers.set('quamor_update_check', () => offered);
    await useUpdateStore.getState().check();
    useUpdateStore.getState().dismiss();
    await useUpdateStore.getState().check();
    expect(noticeVisible(useUpdateStore.getState())).toBe(false);
    offered = { rid: 2, version: '1.1.0', body: null };
    await useUpdateStore.getState().check();
    expect(noticeVisible(useUpdateStore.getState())).toBe(true);
    expect(host.calls.filter((c) => c.cmd === 'plugin:resources|close').map((c) => c.args)).toEqual([{ rid: 1 }]);
  });

  test('a failed check keeps an offered release on offer', async () => {
    const { host, useUpdateStore } = await load();
    host.answers.set('quamor_update_check', () => ({ rid: 3, version: '2.0.0', body: null }));
    await useUpdateStore.getState().check();
    host.answers.set('quamor_update_check', () => Promise.reject('The update server did not answer.'));
    await useUpdateStore.getState().check();
    expect(useUpdateStore.getState().status).toBe('available');
    expect(useUpdateStore.getState().error).toBe('The update server did not answer.');
  });

  test('switching the cloud off releases the held record and goes idle', async () => {
    const { host, useUpdateStore, useCloudStore, startUpdateChecks } = await load();
    vi.useFakeTimers();
    startUpdateChecks();
    host.answers.set('quamor_update_check', () => ({ rid: 7, version: '3.0.0', body: null }));
    await useUpdateStore.getState().check();
    useCloudStore.setState({ cloudEnabled: false, cloudGeneration: useCloudStore.getState().cloudGeneration + 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(useUpdateStore.getState().status).toBe('idle');
    expect(useUpdateStore.getState().available).toBeNull();
    expect(host.calls.some((c) => c.cmd === 'plugin:resources|close' && (c.args as { rid: number }).rid === 7)).toBe(true);
  });

  test('the first background check runs after 5 s, the next after 6 hours', async () => {
    const { host, startUpdateChecks, cmds } = await load();
    host.answers.set('quamor_update_check', () => null);
    vi.useFakeTimers();
    startUpdateChecks();
    startUpdateChecks(); // later calls do nothing
    await vi.advanceTimersByTimeAsync(4999);
    expect(cmds()).not.toContain('quamor_update_check');
    await vi.advanceTimersByTimeAsync(1);
    expect(cmds().filter((c) => c === 'quamor_update_check')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(cmds().filter((c) => c === 'quamor_update_check')).toHaveLength(2);
  });
});

describe('install', () => {
  test('does nothing while an agent is answering', async () => {
    const { host, useUpdateStore, useEngineStore, cmds } = await load();
    host.answers.set('quamor_update_check', () => ({ rid: 1, version: '1.0.0', body: null }));
    await useUpdateStore.getState().check();
    useEngineStore.setState({ runningSessions: { s1: true } });
    await useUpdateStore.getState().install();
    expect(cmds()).not.toContain('quamor_update_install');
    expect(useUpdateStore.getState().status).toBe('available');
  });

  test('reports progress from the channel, then restarts', async () => {
    const { host, useUpdateStore, cmds } = await load();
    host.answers.set('quamor_update_check', () => ({ rid: 4, version: '1.0.0', body: null }));
    await useUpdateStore.getState().check();
    const progress: (number | null)[] = [];
    host.answers.set('quamor_update_install', (args) => {
      const channel = (args as { onEvent: { onmessage: (m: unknown) => void } }).onEvent;
      channel.onmessage({ event: 'Started', data: { contentLength: 200 } });
      channel.onmessage({ event: 'Progress', data: { chunkLength: 50 } });
      progress.push(useUpdateStore.getState().progress);
      channel.onmessage({ event: 'Progress', data: { chunkLength: 500 } });
      progress.push(useUpdateStore.getState().progress);
      channel.onmessage({ event: 'Finished' });
      progress.push(useUpdateStore.getState().progress);
      return null;
    });
    await useUpdateStore.getState().install();
    expect(progress).toEqual([0.25, 1, 1]);
    expect(useUpdateStore.getState().status).toBe('installing');
    expect(host.calls.find((c) => c.cmd === 'quamor_update_install')?.args).toMatchObject({ rid: 4 });
    expect(cmds().at(-1)).toBe('plugin:process|restart');
  });

  test('a failed installation keeps the release on offer with its message', async () => {
    const { host, useUpdateStore } = await load();
    host.answers.set('quamor_update_check', () => ({ rid: 5, version: '1.0.0', body: null }));
    await useUpdateStore.getState().check();
    host.answers.set('quamor_update_install', () => Promise.reject('The signature does not match.'));
    await useUpdateStore.getState().install();
    expect(useUpdateStore.getState()).toMatchObject({ status: 'available', installError: 'The signature does not match.' });
  });
});

describe('the cloud switch', () => {
  test('waits for a running check to settle before it changes', async () => {
    const { host, useUpdateStore, useCloudStore, cmds } = await load();
    let answerCheck!: (record: null) => void;
    host.answers.set('quamor_update_check', () => new Promise((resolve) => (answerCheck = resolve)));
    host.answers.set('quamor_set_cloud_enabled', () => quamorStatus({ cloudEnabled: false, signedIn: true }));
    const check = useUpdateStore.getState().check();
    await vi.waitFor(() => expect(cmds(), 'the update check to be sent').toContain('quamor_update_check'));
    const switching = useCloudStore.getState().setCloudEnabled(false);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(cmds()).not.toContain('quamor_set_cloud_enabled');
    answerCheck(null);
    await Promise.all([check, switching]);
    expect(cmds().slice(-1)).toEqual(['quamor_set_cloud_enabled']);
  });

  test('is refused while an update is being installed', async () => {
    const { useUpdateStore, useCloudStore, cmds } = await load();
    useUpdateStore.setState({ status: 'downloading' });
    await useCloudStore.getState().setCloudEnabled(false);
    expect(cmds()).not.toContain('quamor_set_cloud_enabled');
    expect(useCloudStore.getState()).toMatchObject({ cloudEnabled: true, cloudChanging: false });
  });
});
