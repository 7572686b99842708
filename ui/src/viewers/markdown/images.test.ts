import { expect, test } from 'vitest';
import { imageSources, resolveImagePath } from './images';

test.each([
  ['docs', 'fig.png', 'docs/fig.png'],
  ['docs/a', '../img/b%20c.png?x=1#f', 'docs/img/b c.png'],
  ['docs', './../../../up.png', 'up.png'],
  ['', 'fig.png', 'fig.png'],
  ['docs', 'https://example.org/x.png', null],
  ['docs', 'data:image/png;base64,AAA', null],
  ['docs', '/etc/passwd', null],
  ['docs', '\\\\server\\share.png', null],
  ['docs', '#anchor', null],
  ['docs', 'javascript:alert(1)', null],
])('%s + %s → %s', (dir, src, expected) => {
  expect(resolveImagePath(dir, src)).toBe(expected);
});

test('image sources are collected once each, from every depth', () => {
  expect(imageSources('![a](x.png)\n\n- ![b](y.png) and ![c](x.png)\n\n> ![d](z.png "t")\n')).toEqual(['x.png', 'y.png', 'z.png']);
});
