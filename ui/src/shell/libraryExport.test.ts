// Exporting the library from the settings screen: what travels with it, and the engine
// that the export pauses.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';

afterEach(() => uninstallWindow());

async function load(desktop = true) {
  const host = installWindow({ desktop });
  const { runLibraryExport } = await import('./libraryExport');
  const { useEngineStore } = await import('../agents/engineStore');
  const { useUiStore } = await import('./uiStore');
  return { host, runLibraryExport, useEngineStore, useUiStore };
}

const DONE = { directory: '/exports/library', files: 3, conversations: 1, warnings: [] };

describe('runLibraryExport', () => {
  test('sends the normalized preferences and brings back an engine the export paused', async () => {
    const { host, runLibraryExport, useEngineStore, useUiStore } = await load();
    useUiStore.setState({ firstName: '  Ada   Lovelace ', locale: 'de', theme: 'dark', contentFontSize: 16 });
    let reconnects = 0;
    useEngineStore.setState({ status: 'ready', reconnect: async () => void reconnects++ });
    host.answers.set('export_library', () => {
      useEngineStore.setState({ status: 'idle' });
      return DONE;
    });
    await expect(runLibraryExport()).resolves.toEqual(DONE);
    expect(host.calls).toStrictEqual([
      {
        cmd: 'export_library',
        args: { preferences: { firstName: 'Ada Lovelace', locale: 'de', theme: 'dark', contentFontSize: 16 } },
      },
    ]);
    expect(reconnects).toBe(1);
  });

  test('leaves alone an engine that was not ready, and reports a failed reconnect on the engine', async () => {
    const { host, runLibraryExport, useEngineStore } = await load();
    let reconnects = 0;
    useEngineStore.setState({ status: 'error', reconnect: async () => void reconnects++ });
    host.answers.set('export_library', () => DONE);
    await runLibraryExport();
    expect(reconnects).toBe(0);

    useEngineStore.setState({ status: 'ready', reconnect: () => Promise.reject('The engine did not start.') });
    host.answers.set('export_library', () => {
      useEngineStore.setState({ status: 'idle' });
      return DONE;
    });
    await expect(runLibraryExport()).resolves.toEqual(DONE);
    expect(useEngineStore.getState()).toMatchObject({ status: 'error', error: 'The engine did not start.' });
  });

  test('outside the desktop shell does nothing', async () => {
    const { runLibraryExport } = await load(false);
    await expect(runLibraryExport()).resolves.toBeNull();
  });
});
