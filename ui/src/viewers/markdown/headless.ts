// Runs the document view's engine outside a page, for the tests: the editor's parser and
// serialiser need only a few window globals, and the view itself is never made.
import { createEngine, type MarkdownEngine } from './engine';

export async function headlessEngine(): Promise<MarkdownEngine> {
  const g = globalThis as Record<string, unknown>;
  if (g.document === undefined) {
    const events = new EventTarget();
    g.addEventListener = events.addEventListener.bind(events);
    g.removeEventListener = events.removeEventListener.bind(events);
    g.dispatchEvent = events.dispatchEvent.bind(events);
    g.document = {
      body: null,
      documentElement: { style: {} },
      createElement: () => {
        throw new Error('There is no page here; only the parser and serialiser are used.');
      },
    };
  }
  return createEngine();
}
