import { expect, test } from 'vitest';
import { redactError } from './redact';

test.each([
  ['Authorization: Bearer abc.def-123', 'Authorization: Bearer [hidden]'],
  ['api_key=supersecretvalue failed', 'api_key=[hidden] failed'],
  ['password: hunter2, retry', 'password: [hidden], retry'],
  ['bad key sk-proj1234567890 used', 'bad key [hidden] used'],
  ['token ghp_ABCDEFGH12 refused', 'token [hidden] refused'],
  ['slack xoxb-12345678-abc', 'slack [hidden]'],
  ['jwt eyJhbGciOiJIUzI1NiIsInR5cCI6 end', 'jwt [hidden] end'],
  ['id 0123456789abcdefghijkl here', 'id [hidden] here'],
  ['path /home/someone/Documents/averyveryverylongfoldername ok', 'path /home/someone/Documents/averyveryverylongfoldername ok'],
  ['skeleton and pkg are words', 'skeleton and pkg are words'],
])('%s', (input, expected) => expect(redactError(input)).toBe(expected));

test('the result is cut to 300 characters', () => {
  expect(redactError('x '.repeat(400))).toHaveLength(300);
});
