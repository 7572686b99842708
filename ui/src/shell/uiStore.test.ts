// The stored keys of the interface store: what each stored form reads as, and what the
// setters write back.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';

afterEach(() => uninstallWindow());

async function storeWith(stored: Record<string, string>) {
  installWindow();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  return (await import('./uiStore')).useUiStore;
}

describe('reading stored values', () => {
  test.each([
    ['zoom', { 'vexa.zoom': '7' }, 'zoom', 3],
    ['zoom', { 'vexa.zoom': '1.234' }, 'zoom', 1.23],
    // Below the smallest factor the clamp wins over the rounding.
    ['zoom', { 'vexa.zoom': '0.123' }, 'zoom', 0.5],
    ['zoom', { 'vexa.zoom': '0' }, 'zoom', 1],
    ['zoom', { 'vexa.zoom': '-2' }, 'zoom', 1],
    ['zoom', { 'vexa.zoom': 'big' }, 'zoom', 1],
    ['sidebar width', { 'vexa.sidebar.width': '0' }, 'sidebarWidth', 232],
    ['sidebar width', { 'vexa.sidebar.width': '999' }, 'sidebarWidth', 340],
    ['sidebar width', { 'vexa.sidebar.width': '100' }, 'sidebarWidth', 184],
    ['inspector width', { 'vexa.inspector.width': 'x' }, 'inspectorWidth', 560],
    ['inspector width', { 'vexa.inspector.width': '2000' }, 'inspectorWidth', 960],
    ['content font', { 'vexa.contentFontSize': '21' }, 'contentFontSize', 15],
    ['content font', { 'vexa.contentFontSize': '13.5' }, 'contentFontSize', 15],
    ['content font', { 'vexa.contentFontSize': '18' }, 'contentFontSize', 18],
    ['first name', { 'vexa.profile.firstName': 'x'.repeat(50) }, 'firstName', 'x'.repeat(40)],
    ['beta flag', { 'vexa.beta.workflows': '1' }, 'betaWorkflowsEnabled', true],
    ['beta flag', { 'vexa.beta.workflows': 'true' }, 'betaWorkflowsEnabled', false],
    ['collapsed', {}, 'sidebarCollapsed', false],
    ['theme', { 'vexa.theme.v2': 'dark' }, 'theme', 'dark'],
    ['theme', { 'vexa.theme.v2': 'warm' }, 'theme', 'light'],
    ['theme from the older key', { 'vexa.theme': 'system' }, 'theme', 'system'],
    ['theme when the current key wins', { 'vexa.theme.v2': 'light', 'vexa.theme': 'dark' }, 'theme', 'light'],
    ['theme default', {}, 'theme', 'light'],
    ['locale', { 'vexa.locale': 'de-AT' }, 'locale', 'de'],
  ])('%s from %j', async (_name, stored, field, expected) => {
    const store = await storeWith(stored);
    expect(store.getState()[field as keyof ReturnType<typeof store.getState>]).toStrictEqual(expected);
  });

  test('a stored "warm" theme is rewritten as "light"', async () => {
    await storeWith({ 'vexa.theme.v2': 'warm' });
    expect(localStorage.getItem('vexa.theme.v2')).toBe('light');
  });

  test('unreadable storage falls back to the defaults', async () => {
    installWindow();
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    (globalThis as unknown as { localStorage: unknown }).localStorage = broken;
    const { useUiStore } = await import('./uiStore');
    expect(useUiStore.getState().zoom).toBe(1);
    expect(() => useUiStore.getState().setZoom(2)).not.toThrow();
    expect(useUiStore.getState().zoom).toBe(2);
  });
});

describe('setters', () => {
  test('zoom steps clamp at the ends and reset to 1', async () => {
    const store = await storeWith({ 'vexa.zoom': '0.5' });
    store.getState().zoomBy(-1);
    expect(store.getState().zoom).toBe(0.5);
    store.getState().zoomBy(3);
    expect(store.getState().zoom).toBe(0.8);
    expect(localStorage.getItem('vexa.zoom')).toBe('0.8');
    store.getState().resetZoom();
    expect(store.getState().zoom).toBe(1);
  });

  test('values are clamped and written to their keys', async () => {
    const store = await storeWith({});
    const s = store.getState();
    s.setContentFontSize(30.4);
    s.setSidebarWidth(10);
    s.setSidebarCollapsed(true);
    s.setBetaExperimentsEnabled(true);
    expect(localStorage.getItem('vexa.contentFontSize')).toBe('20');
    expect(localStorage.getItem('vexa.sidebar.width')).toBe('184');
    expect(localStorage.getItem('vexa.sidebar.collapsed')).toBe('1');
    expect(localStorage.getItem('vexa.beta.experiments')).toBe('1');
  });

  test('toggleTheme cycles light and dark; system goes to light', async () => {
    const store = await storeWith({ 'vexa.theme.v2': 'system' });
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      store.getState().toggleTheme();
      seen.push(store.getState().theme);
    }
    expect(seen).toEqual(['light', 'dark', 'light']);
  });

  test('normalizeFirstName trims, collapses white space and cuts to 40', async () => {
    installWindow();
    const { normalizeFirstName } = await import('./uiStore');
    expect(normalizeFirstName('  Ada \t\n  Lovelace ')).toBe('Ada Lovelace');
    expect(normalizeFirstName('a'.repeat(39) + '  b')).toBe('a'.repeat(39));
  });
});
