// The document editor's image addresses: a relative source is shown through the preview
// server with the note's root, never from the path itself; other sources stay as written.
import { afterEach, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../../test/fakeWindow';

afterEach(() => uninstallWindow());

test('relative sources get preview addresses; others stay; no address loads nothing', async () => {
  const host = installWindow({ desktop: true });
  host.answers.set('preview_url', (args) => {
    const { path } = args as { path: string };
    if (path === 'notes/gone.png') throw 'file not found';
    return `http://127.0.0.1:9/p/${path}`;
  });
  const { editorImageAddress } = await import('./previewImages');
  expect(await editorImageAddress('./figs/a%20b.png', 'notes/today.md', 'base')).toBe('http://127.0.0.1:9/p/notes/figs/a b.png');
  expect(host.calls.at(-1)).toEqual({ cmd: 'preview_url', args: { path: 'notes/figs/a b.png', root: 'base' } });
  expect(await editorImageAddress('https://example.org/x.png', 'notes/today.md')).toBe('https://example.org/x.png');
  expect(await editorImageAddress('gone.png', 'notes/today.md')).toBeNull();
  const detached = host.calls.length;
  expect(await editorImageAddress('fig.png', 'r.md', null, '/w/s1')).toBe(null);
  expect(host.calls[detached]).toEqual({ cmd: 'preview_detached_url', args: { directory: '/w/s1', path: 'fig.png' } });
});
