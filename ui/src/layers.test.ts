// The interface's layering stays true: bridge/ at the bottom (it imports no store, shell
// module or screen), base/ and the stores' folders above it (reaching the backend only
// through the command map), the shell and the screens on top, and no import cycle anywhere
// in src/, dynamic imports included.
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';
import { importCycles, layerViolations, readSources, type Sources } from './test/layers';

const SRC = fileURLToPath(new URL('.', import.meta.url));

describe('the checker', () => {
  // A small tree with one fault of each kind, so a checker that stopped seeing them
  // (a changed import form, a broken resolver) fails here rather than passing silently.
  const fixture: Sources = new Map([
    ['bridge/host.ts', 'export async function invokeCommand() {}\nexport const isDesktopShell = true;\n'],
    ['bridge/call.ts', "import { invokeCommand } from './host';\nexport const call = invokeCommand;\n"],
    ['bridge/commands/index.ts', "export * from './cloud';\n"],
    ['bridge/commands/cloud.ts', "import { call } from '../call';\nexport const status = () => call();\n"],
    ['bridge/library.ts', "// import { ignored } from '../shell/uiStore';\nimport { useUiStore } from '../shell/uiStore';\n"],
    ['bridge/lazy.ts', "export const load = () => import('../screens/Settings');\n"],
    ['shell/uiStore.ts', "import { status } from '../bridge/commands';\nexport const useUiStore = status;\n"],
    ['shell/usageStore.ts', "import {\n  isDesktopShell,\n  invokeCommand as raw,\n} from '../bridge/host';\nimport { Card } from './Card';\n"],
    ['shell/Card.tsx', "import { useUiStore } from './uiStore';\nexport const Card = useUiStore;\n"],
    ['agents/aStore.ts', "import { b } from './bStore';\nexport const a = 1;\n"],
    ['agents/bStore.ts', "import type { a } from './aStore';\nexport const b = 2;\n"],
    ['screens/Settings.tsx', "import { call } from '../bridge/call';\nimport { b } from '../agents/bStore';\nimport { load } from '../bridge/lazy';\n"],
    ['main.ts', "const app = () => import('./shell/Card');\n"],
    ['base/notice.ts', "import { useUiStore } from '../shell/uiStore';\nimport { errorText } from '../bridge/errors';\n"],
    ['bridge/errors.ts', 'export const errorText = String;\n'],
    ['agents/cStore.ts', "import { notice } from '../base/notice';\nimport { Card } from '../shell/Card';\n"],
    ['agents/dStore.ts', "export const later = () => import('./eStore');\n"],
    ['agents/eStore.ts', "import { later } from './dStore';\n"],
  ]);

  test('names every import that points the wrong way, with its file and line', () => {
    expect(layerViolations(fixture)).toEqual([
      'bridge/library.ts:2 imports shell/uiStore.ts, but bridge/ is the lowest layer and imports only bridge/.',
      'bridge/lazy.ts:1 imports screens/Settings.tsx, but bridge/ is the lowest layer and imports only bridge/.',
      'shell/usageStore.ts:1 takes invokeCommand from bridge/host.ts; outside bridge/, commands go through the wrappers of bridge/commands.',
      'shell/usageStore.ts:1 takes isDesktopShell from bridge/host.ts; outside bridge/, the host is asked through hostCaps.',
      'shell/usageStore.ts:5 imports shell/Card.tsx, but a store sits below the shell and the screens.',
      'screens/Settings.tsx:1 imports bridge/call.ts; outside bridge/, commands go through the wrappers of bridge/commands.',
      'base/notice.ts:1 imports shell/uiStore.ts, but base/ imports only base/, bridge/, i18n/.',
      'agents/cStore.ts:2 imports shell/Card.tsx, but agents/ imports only agents/, bridge/, i18n/, base/.',
      'agents/cStore.ts:2 imports shell/Card.tsx, but a store sits below the shell and the screens.',
    ]);
  });

  test('finds import cycles, type-only and dynamic imports included', () => {
    expect(importCycles(fixture)).toEqual([
      'agents/aStore.ts -> agents/bStore.ts -> agents/aStore.ts',
      'agents/dStore.ts -> agents/eStore.ts -> agents/dStore.ts',
      'bridge/lazy.ts -> screens/Settings.tsx -> bridge/lazy.ts',
    ]);
  });
});

describe('the interface', () => {
  const sources = readSources(SRC);

  test('reads the modules it checks', () => {
    for (const path of ['bridge/host.ts', 'bridge/commands/index.ts', 'shell/updateStore.ts', 'shell/App.tsx']) {
      expect(sources.has(path), path).toBe(true);
    }
  });

  test('keeps every import pointing down the layers', () => {
    expect(layerViolations(sources)).toEqual([]);
  });

  test('has no import cycle', () => {
    expect(importCycles(sources)).toEqual([]);
  });
});
