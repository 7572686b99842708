// The three ways a failure becomes text.
import { expect, test } from 'vitest';
import { biomeErrorText, errorText, toCloudError } from './errors';

test.each([
  ['a sentence', 'The folder is missing.', 'The folder is missing.'],
  ['an Error', new Error('HTTP 500'), 'HTTP 500'],
  ['an object with a message', { message: 'Signed out.', code: 'x' }, 'Signed out.'],
  ['another object', { a: 1 }, '{"a":1}'],
  ['a number', 42, '42'],
])('errorText of %s', (_name, error, text) => {
  expect(errorText(error)).toBe(text);
});

test.each([
  [
    { message: 'Nope.', code: 'project_forbidden', status: 403, ref: 'r1' },
    { message: 'Nope.', code: 'project_forbidden', status: 403, ref: 'r1' },
  ],
  [{ message: 'Only a message.' }, { message: 'Only a message.', code: 'error', status: 0 }],
  [
    { code: 'x', status: 'bad' },
    { message: '{"code":"x","status":"bad"}', code: 'x', status: 0 },
  ],
  ['Plain sentence.', { message: 'Plain sentence.', code: 'error', status: 0 }],
  [new Error('Thrown.'), { message: 'Thrown.', code: 'error', status: 0 }],
])('toCloudError(%j)', (error, normalised) => {
  expect(toCloudError(error)).toStrictEqual(normalised);
});

test('biome codes get their own texts, other messages stay', () => {
  const t = (key: string) => `[${key}]`;
  expect(biomeErrorText('notAdmin', t)).toBe('[session:biome.errors.notAdmin]');
  expect(biomeErrorText(new Error('lastWorkspace'), t)).toBe('[session:biome.errors.lastWorkspace]');
  expect(biomeErrorText('elabMissing', t)).toBe('elabMissing');
});
