// Read-only code: line numbers in a gutter and the text highlighted by the syntax
// highlighter (the given language when it knows it, else detected). The highlighter
// escapes the text it marks up; when it fails the plain text is shown as text.
import { useEffect, useState } from 'react';

type Highlighter = typeof import('highlight.js').default;
let loading: Promise<Highlighter> | null = null;
const loadHighlighter = () => (loading ??= import('highlight.js/lib/common').then((m) => m.default as Highlighter));

export function highlight(hljs: Highlighter, text: string, language?: string): string | null {
  try {
    if (language && hljs.getLanguage(language)) return hljs.highlight(text, { language, ignoreIllegals: true }).value;
    return hljs.highlightAuto(text).value;
  } catch {
    return null;
  }
}

export default function CodeView({ text, language }: { text: string; language?: string }) {
  const [html, setHtml] = useState<string | null>(null);
  useEffect(() => {
    let stale = false;
    setHtml(null);
    loadHighlighter().then(
      (hljs) => !stale && setHtml(highlight(hljs, text, language)),
      () => {},
    );
    return () => {
      stale = true;
    };
  }, [text, language]);
  const body = text.endsWith('\n') ? text.slice(0, -1) : text;
  const count = body === '' ? 1 : body.split('\n').length;
  return (
    <div className="code-view" style={{ display: 'flex', fontFamily: 'var(--mono, monospace)', fontSize: 12.5, lineHeight: 1.65, overflow: 'auto' }}>
      <pre aria-hidden="true" style={{ margin: 0, padding: '10px 8px', textAlign: 'right', color: 'var(--muted)', userSelect: 'none' }}>
        {Array.from({ length: count }, (_, i) => i + 1).join('\n')}
      </pre>
      {html === null ? (
        <pre style={{ margin: 0, padding: 10, flex: 1 }}>{body}</pre>
      ) : (
        <pre
          className="hljs"
          style={{ margin: 0, padding: 10, flex: 1, background: 'transparent' }}
          dangerouslySetInnerHTML={{ __html: html.replace(/\n$/, '') }}
        />
      )}
    </div>
  );
}
