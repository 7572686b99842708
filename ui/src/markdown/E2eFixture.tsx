// A page that renders a markdown text handed in by the end-to-end harness, so the
// renderer's safety rules can be checked in a real browser against the real backend. The
// route exists only when the harness marks the page before any script runs.
import './e2e';
import { Markdown } from './Markdown';

export default function MarkdownFixture() {
  const text = typeof window.__VEXA_E2E_MARKDOWN__ === 'string' ? window.__VEXA_E2E_MARKDOWN__ : '';
  return (
    <main data-testid="markdown-fixture" style={{ padding: 16 }}>
      <Markdown text={text} />
    </main>
  );
}
