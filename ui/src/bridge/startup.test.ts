// The library step of the start-up: the call, the layout remap after a relocation and
// the one-time notice.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';
import { libraryStatus } from '../test/answers';

afterEach(() => uninstallWindow());

const leaf = (content: object, artifact?: object) => ({ kind: 'leaf', content, ...(artifact ? { artifact } : {}) });

describe('remapSavedLayout', () => {
  const mappings = [
    { from: '/old', to: '/lib' },
    { from: '/old/sub', to: '/lib2' },
  ];

  test('rewrites the path fields of each pane kind, longest folder first', async () => {
    installWindow();
    const layout = {
      groups: [
        {
          tree: {
            kind: 'split',
            children: [
              leaf({ kind: 'terminal', cwd: '/old/sub/c' }),
              leaf({ kind: 'files', path: '/old' }),
              leaf({ kind: 'editor', path: '\\old\\x' }),
              leaf({ kind: 'notebook', path: '/old\\n.ipynb' }),
              leaf({ kind: 'chat', path: '/old/kept' }, { path: '/old/a.png' }),
              leaf({ kind: 'terminal', cwd: '/old/../etc' }),
              leaf({ kind: 'files', path: '/older/x' }),
            ],
          },
        },
      ],
      extra: 1,
    };
    localStorage.setItem('vexa.layout.v2', JSON.stringify(layout));
    const { remapSavedLayout } = await import('./startup');
    remapSavedLayout(mappings);
    const out = JSON.parse(localStorage.getItem('vexa.layout.v2') as string);
    const kids = out.groups[0].tree.children;
    expect(kids[0].content.cwd).toBe('/lib2/c');
    expect(kids[1].content.path).toBe('/lib');
    expect(kids[2].content.path).toBe('\\old\\x'); // "\\old" is not the folder "/old"
    expect(kids[3].content.path).toBe('/lib\\n.ipynb');
    expect(kids[4].content.path).toBe('/old/kept'); // not a path field of a chat pane
    expect(kids[4].artifact.path).toBe('/lib/a.png');
    expect(kids[5].content.cwd).toBe('/old/../etc');
    expect(kids[6].content.path).toBe('/older/x');
    expect(out.extra).toBe(1);
  });

  test.each([
    ['absent', null],
    ['not JSON', '{oops'],
    ['unchanged', JSON.stringify({ groups: [{ tree: leaf({ kind: 'files', path: '/elsewhere' }) }] })],
  ])('leaves a layout that is %s untouched', async (_name, text) => {
    installWindow();
    let writes = 0;
    if (text !== null) localStorage.setItem('vexa.layout.v2', text);
    const setItem = localStorage.setItem.bind(localStorage);
    localStorage.setItem = (k: string, v: string) => {
      writes++;
      setItem(k, v);
    };
    const { remapSavedLayout } = await import('./startup');
    remapSavedLayout(mappings);
    expect(writes).toBe(0);
    expect(localStorage.getItem('vexa.layout.v2')).toBe(text);
  });
});

describe('initializeLibrary', () => {
  test('sends the mirror folder and marks the notice pending after a relocation, once', async () => {
    const host = installWindow({ desktop: true });
    localStorage.setItem('vexa.sync.dir.v1', '/mirror');
    host.answers.set('initialize_library', () => libraryStatus({ root: '/r', mappings: [{ from: '/a', to: '/b' }] }));
    const { initializeLibrary } = await import('./startup');
    await initializeLibrary();
    expect(host.calls[0]).toEqual({ cmd: 'initialize_library', args: { syncDirectory: '/mirror' } });
    expect(sessionStorage.getItem('quamor.library.notice.pending')).toBe('1');
    sessionStorage.clear();
    localStorage.setItem('quamor.library.notice.v1', '1');
    await initializeLibrary();
    expect(sessionStorage.getItem('quamor.library.notice.pending')).toBeNull();
  });

  test('omits the mirror folder when the page has none, so the stored one is kept', async () => {
    const host = installWindow({ desktop: true });
    host.answers.set('initialize_library', () => libraryStatus({ root: '/r' }));
    const { initializeLibrary } = await import('./startup');
    await initializeLibrary();
    expect(host.calls[0]).toEqual({ cmd: 'initialize_library', args: {} });
  });

  test.each([
    'Library maintenance is in progress',
    'Library migration stopped: Invalid link target. Originals and recovery files are retained',
    'The command initialize_library is not available in this build of Quamor yet.',
  ])('a refusal is thrown for the start-up page to show: %s', async (message) => {
    const host = installWindow({ desktop: true });
    const { initializeLibrary } = await import('./startup');
    host.answers.set('initialize_library', () => Promise.reject(message));
    await expect(initializeLibrary()).rejects.toBe(message);
    expect(sessionStorage.getItem('quamor.library.notice.pending')).toBeNull();
  });

  test('does nothing outside the shell', async () => {
    installWindow();
    const { initializeLibrary } = await import('./startup');
    await expect(initializeLibrary()).resolves.toBeNull();
  });
});
