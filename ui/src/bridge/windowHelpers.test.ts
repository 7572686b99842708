// External links and save dialogs per host.
import { afterEach, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';

afterEach(() => uninstallWindow());

const flush = () => new Promise((r) => setTimeout(r, 0));

test.each([
  ['https://example.org/a', true],
  ['HTTPS://EXAMPLE.ORG', true],
  ['http://127.0.0.1:8888/lab', true],
  ['mailto:someone@example.org', false],
  ['javascript:alert(1)', false],
  ['/relative', false],
  ['file:///etc/passwd', false],
])('openExternal(%s) opens it: %s', async (url, opens) => {
  const host = installWindow({ desktop: true });
  const { openExternal } = await import('./windowHelpers');
  openExternal(url);
  await flush();
  expect(host.calls).toEqual(opens ? [{ cmd: 'open_url', args: { url } }] : []);

  installWindow();
  const web = await import('./windowHelpers');
  web.openExternal(url);
  const open = (window as unknown as { open: { mock: { calls: unknown[][] } } }).open;
  expect(open.mock.calls).toEqual(opens ? [[url, '_blank', 'noopener,noreferrer']] : []);
});

test('save dialogs report saved, canceled, or not-desktop', async () => {
  const host = installWindow({ desktop: true });
  const { saveTextFile, savePngFile } = await import('./windowHelpers');
  host.answers.set('save_text_file', () => '/home/u/values.csv');
  await expect(saveTextFile('values.csv', 'a,b')).resolves.toEqual({ kind: 'saved', path: '/home/u/values.csv' });
  host.answers.set('save_png_file', () => null);
  await expect(savePngFile('galaxy.png', new Blob([new Uint8Array([137, 80])]))).resolves.toEqual({ kind: 'canceled' });
  const png = host.calls.find((c) => c.cmd === 'save_png_file');
  expect(png?.args).toEqual(new Uint8Array([137, 80]));
  expect(png?.options).toEqual({ headers: { filename: 'galaxy.png' } });

  installWindow({ web: true });
  const web = await import('./windowHelpers');
  await expect(web.savePngFile('galaxy.png', new Blob([]))).resolves.toEqual({ kind: 'not-desktop' });
});
