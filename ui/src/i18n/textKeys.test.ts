// The generated key type (textKeys.generated.ts) against the English catalogue it is
// written from: a stale copy would let a missing key compile. `npm run texts` in ui/
// writes it again after texts were added or removed.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { expect, test } from 'vitest';
import { CATALOGUES } from './locales';
import { tr, type KeysUnder, type useTranslation } from './index';
import type { Namespace } from './languages';
import { renderTextTypes, textKeys } from './textTypes';

const file = path.join(__dirname, 'textKeys.generated.ts');

test('the generated key type matches the English catalogue', () => {
  const fresh = renderTextTypes(CATALOGUES.en);
  if (process.env.UPDATE_TEXT_KEYS === '1') writeFileSync(file, fresh);
  expect(readFileSync(file, 'utf8') === fresh, 'src/i18n/textKeys.generated.ts is stale: run `npm run texts` in ui/').toBe(true);
});

test('keys carry their namespace, and plural forms also their base key', () => {
  expect(textKeys({ nav: { items: { running_one: 'a', running_other: 'b' }, 'a.b': 'c' }, pages: { x: 'y' } })).toEqual([
    'nav:items.running_one',
    'nav:items.running',
    'nav:items.running_other',
    'nav:a.b',
    'pages:x',
  ]);
});

test('a key the catalogue lacks does not type-check, a built one only with known endings', () => {
  // The type check is the test: each line below must fail to compile.
  // @ts-expect-error the catalogue has no such text
  tr('nav:no.such.key');
  // @ts-expect-error a namespace's own keys are not the shared catalogue's
  tr('lc.status.done');
  const ending = 'failed' as string;
  // @ts-expect-error a key built from an open text is not checked, so it is refused
  tr(`session:lc.status.${ending}`);
  const known: KeysUnder<'session:lc.status.'> = 'failed';
  expect(tr(`session:lc.status.${known}`)).toBeTypeOf('string');
});

test("a component's lookup takes its namespace's keys or keys with a namespace, under a prefix only the keys beneath it", () => {
  // The type check is the test; the lookups stand in for the hook's, which needs a component.
  type Lookup<N extends Namespace, P extends string = ''> = ReturnType<typeof useTranslation<N, P>>['t'];
  const nav = ((key: string) => key) as Lookup<'nav'>;
  expect([nav('sidebar.home'), nav('common:actions.save')]).toEqual(['sidebar.home', 'common:actions.save']);
  // @ts-expect-error the namespace has no such text
  nav('sidebar.nowhere');
  // @ts-expect-error a key of another namespace needs its namespace
  nav('actions.save');
  const bench = ((key: string) => key) as Lookup<'pages', 'bench'>;
  expect(bench('title')).toBe('title');
  // @ts-expect-error under a prefix the key is looked up beneath it, so a full key is refused
  bench('pages:bench.title');
});
