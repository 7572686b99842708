import { expect, test } from 'vitest';
import { resolveTarget, type TargetEnv } from './targets';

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
