// The detached viewer window: its label, address, title and size as the window shell
// receives them, and the web client's one-time address instead.
import { afterEach, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';

afterEach(() => uninstallWindow());

test('the desktop opens a labelled, centred 920×720 window on the detached page', async () => {
  const host = installWindow({ desktop: true });
  const { openFileWindow } = await import('./openers');
  await openFileWindow('/home/u/work space', 'out/a&b #1.csv');
  expect(host.calls).toHaveLength(1);
  const { cmd, args } = host.calls[0] as { cmd: string; args: { options: Record<string, unknown> } };
  expect(cmd).toBe('plugin:webview|create_webview_window');
  const o = args.options;
  expect(o.label).toMatch(/^viewer-[0-9a-f-]{36}$/);
  expect(o).toMatchObject({ title: 'a&b #1.csv — Quamor', width: 920, height: 720, center: true });
  const url = new URL(String(o.url), 'quamor://app');
  expect(url.pathname).toBe('/detached');
  expect(url.searchParams.get('directory')).toBe('/home/u/work space');
  expect(url.searchParams.get('path')).toBe('out/a&b #1.csv');
});

test('a window that cannot be created is ignored; the web client opens a one-time address', async () => {
  const host = installWindow({ desktop: true });
  host.answers.set('plugin:webview|create_webview_window', () => {
    throw 'no window';
  });
  const { openFileWindow } = await import('./openers');
  await expect(openFileWindow('/w', 'a.csv')).resolves.toBeUndefined();

  const web = installWindow({ web: true });
  web.fetchAnswer = () => new Response('{"ticket":"t 1"}', { headers: { 'content-type': 'application/json' } });
  const again = await import('./openers');
  await again.openFileWindow('/w', 'a.csv');
  expect(web.fetches[0]?.url).toBe('http://127.0.0.1:4000/v1/fs/ticket?path=a.csv&dir=%2Fw');
  expect(window.open).toHaveBeenCalledWith('http://127.0.0.1:4000/v1/fs/read?ticket=t%201', '_blank', 'noopener');
});

const failedCheck = (): Promise<boolean> => Promise.reject('no library');
const OPENINGS: [string, () => unknown, 'export' | 'open', string][] = [
  ['a managed file is exported', () => true, 'export', 'export_library_item'],
  ['a file known not to be managed opens', () => false, 'export', 'open_path'],
  ['a failed check exports from the file viewer', failedCheck, 'export', 'export_library_item'],
  ['a failed check opens from the Runs screen', failedCheck, 'open', 'open_path'],
];
test.each(OPENINGS)('%s', async (_what, managed, unknown, expected) => {
  const host = installWindow({ desktop: true });
  host.answers.set('library_item_is_managed', managed);
  const { openExternally } = await import('./openers');
  await openExternally('out/a.csv', 'workspace', null, unknown);
  expect(host.calls.map((c) => c.cmd)).toEqual(['library_item_is_managed', expected]);
  expect(host.calls[1]?.args).toMatchObject({ path: 'out/a.csv', root: 'workspace' });
});
