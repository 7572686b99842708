import { Suspense } from 'react';
import { prerender } from 'react-dom/static';
import { beforeAll, describe, expect, test } from 'vitest';
import { initTexts } from '../i18n';
import { lazyScreen } from './lazyScreen';

async function html(node: React.ReactNode): Promise<string> {
  const { prelude } = await prerender(<Suspense fallback={<p>waiting</p>}>{node}</Suspense>);
  return new Response(prelude).text();
}

beforeAll(async () => {
  await initTexts();
});

describe('screens loaded on first use', () => {
  test('the named component of the loaded module is drawn with its props', async () => {
    const Screen = lazyScreen(
      () => Promise.resolve({ Other: () => <p>other</p>, Wanted: ({ word }: { word: string }) => <p>{`wanted ${word}`}</p> }),
      (m) => m.Wanted,
    );
    const out = await html(<Screen word="here" />);
    expect(out).toContain('wanted here');
    expect(out).not.toContain('other');
    expect(out).not.toContain('waiting');
  });

  test('a chunk that cannot be fetched shows why, with a way to try again, instead of throwing', async () => {
    const Screen = lazyScreen(
      () => Promise.reject(new TypeError('Importing a module script failed.')),
      (m: { X: () => null }) => m.X,
    );
    const out = await html(<Screen />);
    expect(out).toContain('role="alert"');
    expect(out).toContain('This screen could not be loaded: Importing a module script failed.');
    expect(out).toMatch(/<button[^>]*>Retry<\/button>/);
  });
});
