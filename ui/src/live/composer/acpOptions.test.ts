import { describe, expect, test } from 'vitest';
import type { ConfigOption } from '../../agents/acp/runtime';
import { automaticSelections, hasThoughtLevel, settingsOptions } from './acpOptions';

const opt = (id: string, category: string, current: string, values: string[]): ConfigOption => ({
  id,
  name: id,
  category,
  currentValue: current,
  options: values.map((value) => ({ value, name: value })),
});

describe('automatic selections of outside agents', () => {
  test.each([
    ['an editing mode is preferred over read-only', [opt('mode', 'mode', 'read-only', ['read-only', 'auto', 'workspace-write'])], { mode: 'workspace-write' }],
    ['nothing when the mode already edits', [opt('mode', 'mode', 'acceptEdits', ['default', 'acceptEdits', 'plan'])], {}],
    [
      'a mode offering plan is moved out of plan to an editing mode',
      [opt('mode', 'mode', 'plan', ['default', 'plan', 'acceptEdits'])],
      { mode: 'acceptEdits' },
    ],
    ['the default when no editing mode exists', [opt('m', 'mode', 'plan', ['plan', 'default'])], { m: 'default' }],
    ['the collaboration mode leaves plan for default', [opt('collab', 'collaboration_mode', 'plan', ['plan', 'default'])], { collab: 'default' }],
    ['else for its first other value', [opt('collaboration_mode', 'x', 'plan', ['plan', 'pair'])], { collaboration_mode: 'pair' }],
    ['options without choices are ignored', [opt('mode', 'mode', 'read-only', [])], {}],
  ])('%s', (_name, options, want) => {
    expect(automaticSelections(options)).toEqual(want);
  });

  test('the settings list leaves out model, mode and plan mode; the thought level is noticed', () => {
    const options = [
      opt('model', 'model', 'a', ['a']),
      opt('mode', 'mode', 'x', ['x']),
      opt('effort', 'thought_level', 'low', ['low', 'high']),
      opt('flag', 'other', '', []),
    ];
    expect(settingsOptions(options).map((o) => o.id)).toEqual(['effort']);
    expect(hasThoughtLevel(options)).toBe(true);
    expect(hasThoughtLevel(options.slice(0, 2))).toBe(false);
  });
});
