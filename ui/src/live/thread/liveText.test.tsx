import { renderToStaticMarkup } from 'react-dom/server';
import { I18nextProvider } from 'react-i18next';
import { beforeAll, describe, expect, test } from 'vitest';
import type { Block } from '../../agents/conversation/thread';
import { i18n, initTexts } from '../../i18n';
import { LiveTextContext, onlyTextChanged, type LiveTexts } from './liveText';
import { AgentMessage } from './Messages';
import type { AgentBlock } from './turns';

beforeAll(async () => {
  await initTexts();
});

const user = { kind: 'user', text: 'Count the cells', messageID: 'u1' } as Block;
const tool = { kind: 'tool-call', callId: 'c1', tool: 'bash', status: 'running', title: 'ls', input: {} } as unknown as Block;
const reply = { kind: 'agent', markdown: 'There are', messageID: 'a1', parentMessageID: 'u1' } as Block;
const grown = { ...reply, markdown: 'There are 12 cells' } as Block;

describe('a change of nothing but the streamed text', () => {
  test.each([
    ['the last message grew', [user, reply], [user, grown], true],
    ['nothing changed', [user, reply], [user, reply], true],
    ['a block was added', [user, reply], [user, reply, tool], false],
    ['a message other than the last changed', [user, reply, tool], [user, grown, tool], false],
    ['an earlier block was replaced', [user, reply], [{ ...user } as Block, grown], false],
    ['the message was completed', [user, reply], [user, { ...grown, completed: 5 } as Block], false],
    ['the message is another one', [user, reply], [user, { ...grown, messageID: 'a2' } as Block], false],
    ['the last block is not a message', [user, tool], [user, { ...tool, status: 'success' } as Block], false],
    ['a thread that got its first block', [], [user], false],
  ])('%s', (_name, before, after, same) => {
    expect(onlyTextChanged(before as Block[], after as Block[])).toBe(same);
  });
});

describe('the streamed message', () => {
  const live: LiveTexts = { subscribe: () => () => {}, markdown: () => 'There are 12 cells so far', drawn: () => {} };
  const draw = (streaming: boolean) =>
    renderToStaticMarkup(
      <I18nextProvider i18n={i18n}>
        <LiveTextContext.Provider value={live}>
          <AgentMessage block={reply as AgentBlock} streaming={streaming} desktop />
        </LiveTextContext.Provider>
      </I18nextProvider>,
    );

  test('reads its growing text from the pane while it streams, and its own block once it has ended', () => {
    expect(draw(true)).toContain('There are 12 cells so far');
    const ended = draw(false);
    expect(ended).toContain('There are');
    expect(ended).not.toContain('12 cells');
  });
});
