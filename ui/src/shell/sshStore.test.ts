import { describe, expect, test } from 'vitest';
import { applySessions } from './sshStore';

describe('an ssh:state list', () => {
  const s = (host: string, status: string) => ({ host, status });
  test.each([
    ['the first host asking a question takes the dialog', null, [s('a', 'connecting'), s('b', 'prompt'), s('c', 'prompt')], 'b'],
    ['without a question the dialog stays on its host', 'a', [s('a', 'connecting')], 'a'],
    ['a failed host keeps its dialog, to show the failure', 'a', [s('a', 'failed')], 'a'],
    ['the dialog closes once its host is connected', 'a', [s('a', 'connected'), s('b', 'connecting')], null],
    ['a question elsewhere moves the dialog', 'a', [s('a', 'connected'), s('b', 'prompt')], 'b'],
    ['nothing open stays closed', null, [s('a', 'connected')], null],
  ])('%s', (_, dialogHost, list, want) => {
    const next = applySessions({ dialogHost }, list);
    expect(next.dialogHost).toBe(want);
    expect(next.submitting).toBe(false);
    expect(Object.keys(next.sessions)).toEqual(list.map((x) => x.host));
  });
});
