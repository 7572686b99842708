import { describe, expect, test } from 'vitest';
import type { ProviderGroup } from '../../agents/engine/client';
import { compactRows, currentModelKey, filterRows, groupRows, modelRows, pushRecent, readAppearance, usesCompactPicker, variantLabel } from './models';

const providers: ProviderGroup[] = [
  {
    id: 'anthropic',
    name: 'Anthropic',
    models: [
      { id: 'sonnet', name: 'Sonnet', variants: ['low', 'high'], contextLimit: 200000 },
      { id: 'haiku', name: 'Haiku', variants: [], contextLimit: 0 },
    ],
  },
  {
    id: 'openai',
    name: 'OpenAI',
    models: [
      { id: 'gpt-5', name: 'GPT-5', variants: ['minimal', 'xhigh'], contextLimit: 400000 },
      { id: 'o-old', name: 'Old one', variants: [], contextLimit: 1000, available: false },
    ],
  },
];

describe('model rows', () => {
  test('hidden models are left out and the appearance order comes first', () => {
    const rows = modelRows(providers, { 'anthropic/haiku': { hidden: true }, 'openai/gpt-5': { order: 0 }, 'anthropic/sonnet': { order: 1 } }, [
      'openai/o-old',
    ]);
    expect(rows.map((r) => r.key)).toEqual(['openai/gpt-5', 'anthropic/sonnet', 'openai/o-old']);
    expect(rows.find((r) => r.key === 'openai/o-old')).toMatchObject({ favorite: true, available: false });
  });

  const rows = modelRows(providers, {}, ['anthropic/haiku']);
  test.each([
    ['all, no query', '', 'all', [], ['anthropic/haiku', 'anthropic/sonnet', 'openai/gpt-5', 'openai/o-old']],
    ['search by name, any case', 'gPt', 'all', [], ['openai/gpt-5']],
    ['search by provider name', 'anthro', 'all', [], ['anthropic/haiku', 'anthropic/sonnet']],
    ['search by model id', 'o-old', 'all', [], ['openai/o-old']],
    ['favourites only', '', 'favorites', [], ['anthropic/haiku']],
    [
      'recent keeps its newest-first order and drops unknown keys',
      '',
      'recent',
      ['openai/gpt-5', 'gone/model', 'anthropic/sonnet'],
      ['openai/gpt-5', 'anthropic/sonnet'],
    ],
    ['one provider chip', '', 'openai', [], ['openai/gpt-5', 'openai/o-old']],
    ['chip and search together', 'old', 'openai', [], ['openai/o-old']],
    ['nothing matches', 'zzz', 'all', [], []],
  ])('%s', (_name, query, filter, recent, keys) => {
    expect(filterRows(rows, query, filter, recent).map((r) => r.key)).toEqual(keys);
  });

  test('rows are grouped by provider in first-seen order', () => {
    const groups = groupRows(filterRows(rows, '', 'all', []));
    expect(groups.map((g) => [g.providerName, g.rows.length])).toEqual([
      ['Anthropic', 2],
      ['OpenAI', 2],
    ]);
  });
});

describe('lists and labels', () => {
  test('recent: newest first, once each, at most eight', () => {
    let list: string[] = [];
    for (const k of ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'b']) list = pushRecent(list, k);
    expect(list).toEqual(['b', 'i', 'h', 'g', 'f', 'e', 'd', 'c']);
  });

  test('appearance: damaged entries and unsafe colours count as nothing', () => {
    const store = (v: string) => ({ getItem: () => v });
    expect(readAppearance(store('not json'))).toEqual({});
    expect(readAppearance(store('[1]'))).toEqual({});
    expect(readAppearance(store('{"p/m":{"hidden":true,"order":"x","color":"red;background:url(x)"},"p/n":{"color":"#a0b1c2"}}'))).toEqual({
      'p/m': { hidden: true, order: undefined, color: undefined },
      'p/n': { hidden: false, order: undefined, color: '#a0b1c2' },
    });
  });

  test.each([
    ['xhigh', 'X-High'],
    ['high', 'High'],
    ['minimal', 'Minimal'],
  ])('variant %s reads %s', (v, label) => expect(variantLabel(v)).toBe(label));
});

describe('which picker and in which order', () => {
  test.each([
    ['desktop pane with the account menu', { desktop: true, accountMenu: true, providerIds: ['anthropic'], cloudOn: false }, true],
    ['desktop pane without it (experiment mode)', { desktop: true, accountMenu: false, providerIds: ['anthropic', 'quamor'], cloudOn: true }, false],
    ['a web client whose only provider is the cloud relay, cloud on', { desktop: false, accountMenu: false, providerIds: ['quamor'], cloudOn: true }, true],
    ['the same with the cloud off', { desktop: false, accountMenu: false, providerIds: ['quamor'], cloudOn: false }, false],
    ['a web client with other providers too', { desktop: false, accountMenu: false, providerIds: ['quamor', 'openai'], cloudOn: true }, false],
    ['no providers at all', { desktop: false, accountMenu: false, providerIds: [], cloudOn: true }, false],
    ['the account menu means nothing outside the desktop', { desktop: false, accountMenu: true, providerIds: ['openai'], cloudOn: true }, false],
  ])('%s', (_name, o, compact) => expect(usesCompactPicker(o)).toBe(compact));

  test('the compact list: appearance order first, then by name across providers', () => {
    const appearance = { 'openai/o-old': { order: 2 }, 'anthropic/haiku': { order: 1 } };
    const rows = modelRows(providers, appearance, []);
    expect(compactRows(rows, appearance).map((r) => r.name)).toEqual(['Haiku', 'Old one', 'GPT-5', 'Sonnet']);
  });

  test.each([
    ['its own choice wins over everything', 'openai/gpt-5', 'anthropic/sonnet', 'openai/gpt-5'],
    ["else its job agent's model, before the record and the default", undefined, 'anthropic/sonnet', 'anthropic/sonnet'],
    ['else what the engine recorded', undefined, undefined, 'anthropic/haiku'],
  ])('current model: %s', (_name, chosen, agentModel, key) => {
    expect(currentModelKey(chosen, { providerID: 'anthropic', id: 'haiku' }, { providerID: 'openai', id: 'o-old' }, agentModel)).toBe(key);
  });
});
