// Server-sent event frames read from a streaming body: frames end at a blank line, the
// "data:" lines of a frame are joined with a line break, and a frame is kept when it is
// JSON with a text `type`. Anything else is skipped.
import type { EngineEvent } from './events';

export class FrameReader {
  private buffer = '';

  push(chunk: string): EngineEvent[] {
    const text = this.buffer + (chunk.includes('\r') ? chunk.replace(/\r\n?/g, '\n') : chunk);
    const out: EngineEvent[] = [];
    let start = 0;
    let end = text.indexOf('\n\n');
    while (end >= 0) {
      const frame = text.slice(start, end);
      // The usual frame is one "data:" line; only others need splitting into lines.
      const event = frame.startsWith('data:') && !frame.includes('\n') ? parseEvent(frame.slice(5)) : parseFrame(frame);
      if (event) out.push(event);
      start = end + 2;
      end = text.indexOf('\n\n', start);
    }
    this.buffer = text.slice(start);
    return out;
  }
}

export function parseFrame(frame: string): EngineEvent | null {
  const data = frame
    .split('\n')
    .filter((line) => line.startsWith('data:'))
    .map((line) => line.slice(5).trim());
  if (data.length === 0) return null;
  return parseEvent(data.join('\n'));
}

export function parseEvent(text: string): EngineEvent | null {
  try {
    const value: unknown = JSON.parse(text);
    if (value && typeof value === 'object' && typeof (value as { type?: unknown }).type === 'string') {
      return value as EngineEvent;
    }
  } catch {
    // A frame that is not JSON is not an engine event.
  }
  return null;
}
