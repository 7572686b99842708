import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';
import { SECTION_PATHS } from '../sections';
import { ANCHOR_LABELS, BIOME_TABS, places, railAnchors, resolveTarget, SETTINGS_SECTIONS, type TargetEnv } from './targets';

const env = (over: Partial<TargetEnv> = {}): TargetEnv => ({
  web: false,
  experiments: false,
  workflows: true,
  biomes: [{ id: 'b1', name: 'Airway' }],
  conversations: [{ id: 'c1', title: '' }],
  ...over,
});

test.each<[string, string | null, Partial<TargetEnv>, object | null]>([
  ['home', 'composer-attach', {}, { path: '/live', anchor: { id: 'composer-attach', label: 'Attach files' } }],
  ['home', 'composer-attach', { web: true }, null],
  ['settings/models', null, {}, { path: '/settings/models', screen: 'Models' }],
  ['settings/models', null, { web: true }, null],
  ['bench', null, {}, null],
  ['bench', null, { experiments: true }, { path: '/experiments' }],
  ['runs', 'rail-settings', {}, { path: '/runs', rail: true }],
  ['runs', 'connectors-add', {}, null],
  ['biome:b1/files', 'biome-add-sources', {}, { screen: 'Airway · files', search: 'biome=b1&tab=files' }],
  ['biome:b9/files', null, {}, null],
  ['conversation:c1', 'model-picker', {}, { screen: 'New conversation', path: '/live/c1' }],
  ['nowhere', null, {}, null],
])('%s with %s', (target, anchor, over, expected) => {
  const got = resolveTarget(target, anchor, env(over));
  if (expected === null) expect(got).toBeNull();
  else expect(got).toMatchObject(expected);
});

// Every control the help may outline is carried by some component as its `data-tour`
// attribute; an anchor no component carries would only ever end as "not visible there".
test('the anchors the help may name are carried by the screens', () => {
  const root = fileURLToPath(new URL('../../', import.meta.url));
  const sources = readdirSync(root, { recursive: true, encoding: 'utf8' })
    .filter((f) => f.endsWith('.tsx') && !f.includes('.test.'))
    .map((f) => readFileSync(path.join(root, f), 'utf8'))
    .join('\n');
  const literal = new Set([...sources.matchAll(/data-tour="([a-z0-9-]+)"/g)].map((m) => m[1]));
  for (const m of sources.matchAll(/TOUR_ANCHORS[^=]*= \{([^}]*)\}/g)) for (const v of m[1].matchAll(/: '([a-z-]+)'/g)) literal.add(v[1]);
  // Attributes made from a prefix and a settings section, a biome tab or a rail entry.
  const made: Record<string, string[]> = {
    'nav-settings-': SETTINGS_SECTIONS.map((s) => s.id),
    'biome-tab-': Object.keys(BIOME_TABS),
    'rail-': Object.keys(SECTION_PATHS),
  };
  for (const m of sources.matchAll(/(?:data-tour|testId)=\{`([a-z-]+)\$\{/g)) for (const name of made[m[1]] ?? []) literal.add(m[1] + name);
  const carried = (anchor: string) => literal.has(anchor);
  const named = new Set([
    ...Object.keys(ANCHOR_LABELS),
    ...railAnchors(env({ experiments: true })),
    ...places(env({ experiments: true })).flatMap((p) => p.anchors),
    ...Object.values(BIOME_TABS).flat(),
  ]);
  // The settings column lists only the settings sections: no control there leads to these.
  const noControl = ['nav-notebooks', 'nav-runs', 'nav-history', 'nav-settings-spaces'];
  expect([...named].filter((a) => !carried(a)).sort()).toEqual(noControl.sort());
});
