// Server-sent event frames read from a streaming body: frames end at a blank line, the
// "data:" lines of a frame are joined with a line break, and a frame is kept when it is
// JSON with a text `type`. Anything else is skipped.
import type { EngineEvent } from './events';

export class FrameReader {
  private buffer = '';

  push(chunk: string): EngineEvent[] {
    this.buffer += chunk.replace(/\r\n?/g, '\n');
    const out: EngineEvent[] = [];
    let end = this.buffer.indexOf('\n\n');
    while (end >= 0) {
      const frame = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      const event = parseFrame(frame);
      if (event) out.push(event);
      end = this.buffer.indexOf('\n\n');
    }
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
