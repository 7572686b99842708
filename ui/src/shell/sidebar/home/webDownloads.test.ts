// The window's download jobs against the shell's event stream: events count only for the
// cloud generation a job started in, and a failure with no workspaces dialog open is told
// in a toast naming the workspace.
import { afterEach, expect, test, vi } from 'vitest';
import { installWindow, uninstallWindow } from '../../../test/fakeWindow';

vi.setConfig({ testTimeout: 30_000 });
afterEach(() => uninstallWindow());

test('a job follows its own generation only; a failure without the dialog is a toast', async () => {
  const host = installWindow({ desktop: true });
  let deliver: (payload: unknown) => void = () => {};
  const bridge = (window as unknown as { __vexa: { listen: unknown } }).__vexa;
  bridge.listen = (name: string, cb: (e: { payload: unknown }) => void) => {
    if (name === 'quamor-web-download') deliver = (payload) => cb({ payload });
    return () => {};
  };
  host.answers.set('list_projects', () => []);
  const { initTexts } = await import('../../../i18n');
  await initTexts();
  const { useWebDownloadStore } = await import('./webDownloads');
  const { useCloudStore } = await import('../../../agents/cloudStore');
  const { useToastStore } = await import('../../../base/toastStore');
  const store = useWebDownloadStore;
  useCloudStore.setState({ cloudEnabled: true, cloudGeneration: 3 });

  await store.getState().start('w1', 'Field notes');
  expect(host.calls.filter((c) => c.cmd === 'quamor_web_download')).toEqual([{ cmd: 'quamor_web_download', args: { workspaceId: 'w1' } }]);
  deliver({ workspaceId: 'w1', state: 'progress', done: 2, total: 5 });
  expect(store.getState().jobs.w1).toEqual({ status: 'running', done: 2, total: 5 });
  // A second start while it runs sends nothing.
  await store.getState().start('w1', 'Field notes');
  expect(host.calls.filter((c) => c.cmd === 'quamor_web_download')).toHaveLength(1);

  deliver({ workspaceId: 'w1', state: 'error', error: 'not_found' });
  expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Field notes — This workspace is no longer available to your account.']);

  // With the dialog open the failure stays on the job; after the cloud moved on, nothing counts.
  const closeDialog = store.getState().dialogOpened();
  await store.getState().start('w1', 'Field notes');
  deliver({ workspaceId: 'w1', state: 'error', error: 'signed_out' });
  expect(store.getState().jobs.w1).toEqual({ status: 'error', error: 'signed_out' });
  expect(useToastStore.getState().toasts).toHaveLength(1);
  await store.getState().start('w1', 'Field notes');
  useCloudStore.setState({ cloudGeneration: 4 });
  deliver({ workspaceId: 'w1', state: 'progress', done: 4, total: 5 });
  expect(store.getState().jobs.w1).toEqual({ status: 'running', done: 0, total: 0 });
  closeDialog();
  expect(store.getState().dialogs).toBe(0);
});
