// Where the window opens: the entry document and the index start a draft in the galaxy
// with the sidebar folded before the router is made; other addresses open as they are.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';

afterEach(() => uninstallWindow());

async function opening() {
  installWindow();
  const [{ openingAddress }, { useUiStore }, { useEngineStore }, { useToastStore }] = await Promise.all([
    import('./App'),
    import('./uiStore'),
    import('../agents/engineStore'),
    import('../base/toastStore'),
  ]);
  useUiStore.getState().setSidebarCollapsed(false);
  useEngineStore.setState({ sending: false, runningSessions: {} });
  useToastStore.setState({ toasts: [] });
  return { openingAddress, useUiStore, useEngineStore, useToastStore };
}

describe('the opening address', () => {
  test.each([
    ['/index.html', '/live?vevevo', true],
    ['/', '/live?vevevo', true],
    ['/live', null, false],
    ['/settings/general', null, false],
    ['/detached', null, false],
  ])('%s opens %s', async (path, expected, folded) => {
    const { openingAddress, useUiStore } = await opening();
    expect(openingAddress(path)).toBe(expected);
    expect(useUiStore.getState().sidebarCollapsed).toBe(folded);
  });

  test('while a reply is being written the start opens Live as it is and says why', async () => {
    const { openingAddress, useUiStore, useEngineStore, useToastStore } = await opening();
    useEngineStore.setState({ sending: true });
    expect(openingAddress('/index.html')).toBe('/live');
    expect(useUiStore.getState().sidebarCollapsed).toBe(false);
    expect(useToastStore.getState().toasts.map((t) => t.tone)).toEqual(['error']);
  });
});
