import { describe, expect, test } from 'vitest';
import { readCall, readGrant, replyMessages, speakable } from './protocol';
import { REPLY_TOPIC, StubRoom, VoiceSession, type VoiceState } from './session';

const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';
const ID2 = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
const good = { url: 'wss://voice.example.org/room', token: 't', room: 'r1', generation: 4 };

describe('the voice grant', () => {
  test.each([
    ['a wss address', good, true],
    ['an https address', { ...good, url: 'https://voice.example.org' }, true],
    ['plain ws', { ...good, url: 'ws://voice.example.org' }, false],
    ['a user in the address', { ...good, url: 'wss://me:pw@voice.example.org' }, false],
    ['not an address', { ...good, url: 'voice' }, false],
    ['a token too long', { ...good, token: 'x'.repeat(16385) }, false],
    ['a room name too long', { ...good, room: 'r'.repeat(257) }, false],
    ['no generation', { ...good, generation: undefined }, false],
  ])('%s', (_name, raw, ok) => {
    expect(readGrant(raw) !== null).toBe(ok);
  });
});

describe('the agent calls', () => {
  test.each([
    ['a turn', 'quamor.voice.turn', { v: 1, id: ID, text: 'hello' }, 'turn'],
    ['a cancel', 'quamor.voice.cancel', { v: 1, id: ID }, 'cancel'],
    ['another version', 'quamor.voice.turn', { v: 2, id: ID, text: 'hello' }, 'invalid'],
    ['an id that is no UUID', 'quamor.voice.turn', { v: 1, id: '12', text: 'hello' }, 'invalid'],
    ['an empty text', 'quamor.voice.turn', { v: 1, id: ID, text: '  ' }, 'invalid'],
    ['a text over 4000 characters', 'quamor.voice.turn', { v: 1, id: ID, text: 'a'.repeat(4001) }, 'invalid'],
    ['a text over 12000 bytes', 'quamor.voice.turn', { v: 1, id: ID, text: '😀'.repeat(3001) }, 'invalid'],
  ])('%s', (_name, method, payload, kind) => {
    expect(readCall(method, JSON.stringify(payload)).kind).toBe(kind);
  });
  test('a payload that is no JSON object', () => {
    expect(readCall('quamor.voice.turn', 'not json').kind).toBe('invalid');
    expect(readCall('quamor.voice.turn', '[1]').kind).toBe('invalid');
  });
});

describe('the reply', () => {
  test('only speakable text is kept', () => {
    expect(speakable('Done. ```py\nx=1\n``` See `x` at https://a.b/c and <b>bold</b> ![fig](a.png)\n[1]: http://x\nok')).toBe('Done. See at and bold ok');
    expect(speakable('text before `unclosed code')).toBe('text before');
  });

  test('chunks of 1000 up to 24000 characters, then done', () => {
    const { messages, truncated } = replyMessages(ID, 'a'.repeat(25000), 1);
    expect(truncated).toBe(true);
    expect(messages).toHaveLength(25);
    expect(messages[0]).toMatchObject({ v: 1, id: ID, seq: 1, type: 'text' });
    expect(messages[23].text).toHaveLength(1000);
    expect(messages[24]).toEqual({ v: 1, id: ID, seq: 25, type: 'done' });
  });
});

describe('a voice session on the stub room', () => {
  async function started(turn = async (text: string) => `You said ${text}`) {
    const room = new StubRoom();
    const states: [VoiceState, string | undefined][] = [];
    const session = new VoiceSession({
      room,
      grant: async () => good,
      status: async () => ({ available: true, generation: 4 }),
      turn,
      onState: (s, end) => states.push([s, end]),
    });
    await session.start();
    room.emit({ type: 'agent-joined', identity: 'agent-1' });
    return { room, states, session };
  }

  test('a turn from the agent is answered with waiting, the text and done, once per id', async () => {
    const { room, session } = await started();
    expect(await room.call('quamor.voice.turn', 'agent-1', { v: 1, id: ID, text: 'hi' })).toBe('ok');
    await new Promise((r) => setTimeout(r, 0));
    const sent = room.published.map((p) => ({ ...JSON.parse(p.payload), topic: p.topic, to: p.destination }));
    expect(sent.map((m) => [m.type, m.seq, m.text])).toEqual([
      ['waiting', 0, undefined],
      ['text', 1, 'You said hi'],
      ['done', 2, undefined],
    ]);
    expect(sent.every((m) => m.topic === REPLY_TOPIC && m.to === 'agent-1')).toBe(true);
    expect(await room.call('quamor.voice.turn', 'agent-1', { v: 1, id: ID, text: 'hi' })).toBe('ignored');
    session.end('stopped');
  });

  test('blocked playback asks for a press, which starts the audio', async () => {
    const room = new StubRoom();
    const seen: boolean[] = [];
    const session = new VoiceSession({
      room,
      grant: async () => good,
      status: async () => ({ available: true, generation: 4 }),
      turn: async () => '',
      onState: () => {},
      onAudioBlocked: (b) => seen.push(b),
    });
    await session.start();
    room.emit({ type: 'playback-blocked' });
    await session.enableAudio();
    expect(seen).toEqual([true, false]);
    session.end('stopped');
  });

  test('calls from another participant, and turns while muted, are not run', async () => {
    let runs = 0;
    const { room, session } = await started(async () => (runs++, 'x'));
    expect(await room.call('quamor.voice.turn', 'intruder', { v: 1, id: ID, text: 'hi' })).toBe('unavailable');
    await session.setMuted(true);
    expect(room.microphone).toBe(false);
    expect(await room.call('quamor.voice.turn', 'agent-1', { v: 1, id: ID2, text: 'hi' })).toBe('ignored');
    expect(runs).toBe(0);
    session.end('stopped');
  });

  test('a failed turn sends an error and ends the session; a refused grant never joins', async () => {
    const { room, states } = await started(async () => {
      throw new Error('voice_reply_failed');
    });
    await room.call('quamor.voice.turn', 'agent-1', { v: 1, id: ID, text: 'hi' });
    await new Promise((r) => setTimeout(r, 0));
    expect(JSON.parse(room.published.at(-1)!.payload)).toMatchObject({ type: 'error', text: 'voice_reply_failed' });
    expect(states.at(-1)).toEqual(['ended', 'reply']);
    expect(room.connected).toBe(false);

    const other = new StubRoom();
    const ends: (string | undefined)[] = [];
    await new VoiceSession({
      room: other,
      grant: async () => ({ ...good, url: 'ws://plain' }),
      status: async () => ({ available: true, generation: 4 }),
      turn: async () => '',
      onState: (s, e) => s === 'ended' && ends.push(e),
    }).start();
    expect(other.connected).toBe(false);
    expect(ends).toEqual(['unavailable']);
  });

  test('the host answering another generation ends the session', async () => {
    const room = new StubRoom();
    const ends: (string | undefined)[] = [];
    await new VoiceSession({
      room,
      grant: async () => good,
      status: async () => ({ available: true, generation: 5 }),
      turn: async () => '',
      onState: (s, e) => s === 'ended' && ends.push(e),
    }).start();
    await new Promise((r) => setTimeout(r, 0));
    expect(ends).toEqual(['unavailable']);
  });
});
