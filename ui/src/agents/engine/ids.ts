// Identifiers the interface makes for messages and parts. The engine orders messages by
// id, so ids made in the same millisecond must still sort in the order they were made:
// the time in milliseconds is shifted left by 12 bits and a per-millisecond counter fills
// the low bits.
const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
const MASK_48 = 2n ** 48n - 1n;

let lastMs = -1;
let counter = 0;

function randomTail(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  let out = '';
  for (const byte of bytes) out += ALPHABET[byte % 62];
  return out;
}

function makeId(prefix: 'msg' | 'prt' | 'ses' | 'evt', now: number): string {
  if (now !== lastMs) {
    lastMs = now;
    counter = 0;
  }
  counter += 1;
  const stamp = (BigInt(now) * 4096n + BigInt(counter)) & MASK_48;
  return `${prefix}_${stamp.toString(16).padStart(12, '0')}${randomTail(14)}`;
}

export const messageId = (now: number = Date.now()) => makeId('msg', now);
export const partId = (now: number = Date.now()) => makeId('prt', now);
// A conversation and an event of the engine's log, made here when a fork is written.
export const sessionId = (now: number = Date.now()) => makeId('ses', now);
export const eventId = (now: number = Date.now()) => makeId('evt', now);
