// The rules of the Agents screen: names, copies, mascots and their pixels, skill sources
// and skill files.
import { describe, expect, test } from 'vitest';
import {
  copyName,
  effortLabel,
  firstFreeMascot,
  modelVariants,
  nameError,
  nameHash,
  pickColor,
  shortVersion,
  shownMascot,
  skillFileName,
  skillSource,
  skillRowActions,
} from './agentLogic';
import { mascotPixels, pixelScale } from './Mascot';

describe('agent names', () => {
  const reserved = ['Quamor', 'Reviewer', 'Agent Builder', 'Agent-Builder', '审查员'];
  test.each([
    ['', 'empty'],
    ['   ', 'empty'],
    ['CON.test', 'reserved'],
    ['lpt9', 'reserved'],
    ['com0', null],
    ['A.B', null],
    ['.hidden', 'chars'],
    ['trailing.', 'chars'],
    ['a/b', 'chars'],
    ['tab\there', 'chars'],
    ['x'.repeat(48), null],
    ['x'.repeat(49), 'long'],
    // Counted in code points, so 48 astral characters fit.
    ['😀'.repeat(48), null],
    ['reviewer', 'reserved'],
    ['审查员', 'reserved'],
    ['analyst', 'taken'],
    ['  Counter  ', null],
  ])('%j → %s', (name, error) => {
    expect(nameError(name, reserved, ['Analyst'])).toBe(error);
  });

  test('a copy takes the first free name', () => {
    const taken = new Set(['analyst', 'analyst copy']);
    expect(copyName('Analyst', (n) => !taken.has(n.toLowerCase()))).toBe('Analyst copy 2');
    expect(copyName('y'.repeat(40), () => true)).toBe(`${'y'.repeat(32)} copy`);
  });
});

describe('mascots', () => {
  test('a reserved or broken stored mascot gives way to the name-hash default', () => {
    expect(nameHash('ab')).toBe(97 * 31 + 98);
    // 7 colours without green: yellow, purple, pink, blue, orange, red, teal.
    const expected = ['yellow', 'purple', 'pink', 'blue', 'orange', 'red', 'teal'][nameHash('Counter') % 7];
    expect(shownMascot('Counter', { color: 'purple', accessory: 'glasses' })).toEqual({ color: expected, accessory: 'none' });
    expect(shownMascot('Counter', { color: 'plaid', accessory: 'none' })).toEqual({ color: expected, accessory: 'none' });
    expect(shownMascot('Counter', { color: 'teal', accessory: 'cap' })).toEqual({ color: 'teal', accessory: 'cap' });
  });

  test('the first free mascot skips reserved and used ones; orange with a cap moves off the cap', () => {
    expect(firstFreeMascot([])).toEqual({ color: 'yellow', accessory: 'none' });
    expect(firstFreeMascot([{ color: 'yellow', accessory: 'none' }])).toEqual({ color: 'purple', accessory: 'none' });
    expect(pickColor({ color: 'teal', accessory: 'cap' }, 'orange')).toEqual({ color: 'orange', accessory: 'none' });
    expect(pickColor({ color: 'teal', accessory: 'none' }, 'green')).toEqual({ color: 'green', accessory: 'bowtie' });
  });

  test('golden pixels of the body, an accessory and the scale to whole device pixels', () => {
    const px = mascotPixels({ color: 'teal', accessory: 'cap' });
    expect(px.length).toBe(16);
    expect(px[0]!.length).toBe(22);
    // The body sits at column 2, row 4; the cap (offset 0, −3) paints rows 1 to 4 over it,
    // so body row 1 ("..GGGGGG") is the first one seen whole.
    expect(px[4]![5]).toBe('#2f2d3a');
    expect(px[5]![4]).toBe('#4fc3b6');
    expect(px[5]![3]).toBeNull();
    expect(px[6]![6]).toBe('#1e1c26');
    expect(px[1]![8]).toBe('#2f2d3a');
    expect(px[2]![10]).toBe('#f4f1ea');
    expect([pixelScale(1.5, 1), pixelScale(3.5, 1), pixelScale(1.5, 2), pixelScale(0.2, 1)]).toEqual([1, 3, 1.5, 1]);
  });
});

test.each([
  ['skill://large-file', 'builtin'],
  ['<built-in>', 'builtin'],
  ['/opt/app/builtin/x/SKILL.md', 'builtin'],
  ['/d/xdg-config/opencode/skills/user/mine/SKILL.md', 'user'],
  ['/d/xdg-config/opencode/skills/pack/SKILL.md', 'builtin'],
  ['C:\\w\\.opencode\\skills\\x\\SKILL.md', 'project'],
  ['/home/me/skills/x/SKILL.md', 'user'],
])('skill source of %s is %s', (location, source) => {
  expect(skillSource(location)).toBe(source);
});

test.each([
  ['\uFEFF\n  ---\nname: cell-counter\ndescription: x\n---\nbody', 'cell-counter'],
  ['---\nname:   \n---\n', null],
  ['---\nname: open', null],
  ['https://example.org/skill', null],
  ['---\ndescription: x\nname: "quoted"\n---', 'quoted'],
])('skill file %j names %s', (text, name) => {
  expect(skillFileName(text)).toBe(name);
});

test('tool versions show their first dotted number', () => {
  expect([shortVersion('Python 3.11.7'), shortVersion('R version 4.2.2 (2022)'), shortVersion('unknown')]).toEqual(['3.11.7', '4.2.2', 'unknown']);
});

describe('model and effort', () => {
  const providers = [
    {
      id: 'fake',
      models: [
        { id: 'thinker', variants: ['low', 'high', 'xhigh'] },
        { id: 'plain', variants: [] },
      ],
    },
  ];
  test.each([
    ['fake/thinker', ['low', 'high', 'xhigh']],
    ['fake/plain', []],
    ['fake/gone', null],
    ['other/thinker', null],
    ['no-slash', null],
  ])('%s offers %j', (model, want) => {
    expect(modelVariants(model, providers)).toEqual(want);
  });
  test.each([
    ['xhigh', 'X-High'],
    ['high', 'High'],
    ['minimal', 'Minimal'],
  ])('%s is shown as %s', (variant, label) => {
    expect(effortLabel(variant)).toBe(label);
  });
});

describe('skill row actions', () => {
  const users = [
    { name: 'analyst', skills: ['plotting'] },
    { name: 'reader', skills: [] },
  ];
  test.each([
    [
      'a user skill with the builder loaded',
      'plotting',
      'user',
      true,
      {
        improve: true,
        assignable: true,
        agents: [
          { name: 'analyst', has: true },
          { name: 'reader', has: false },
        ],
      },
    ],
    ['a user skill without the builder', 'plotting', 'user', false, { improve: false, assignable: true }],
    ['a built-in skill', 'plotting', 'builtin', true, { improve: false, assignable: true }],
    ['a project skill', 'plotting', 'project', true, { improve: false, assignable: true }],
    ['a skill every agent has', 'project-memory', 'user', true, { improve: true, assignable: false, agents: [] }],
    ['a search skill', 'exhaustive-search', 'builtin', true, { improve: false, assignable: false, agents: [] }],
  ] as const)('%s', (_, skill, source, builder, want) => {
    expect(skillRowActions(skill, source, users, builder)).toMatchObject(want);
  });
});
