// The markdown renderer used by the conversation thread and the file viewers. The markdown
// libraries load with the first page that shows markdown, the math typesetter and its fonts
// with the first text that holds math; until then the text shows as it is (escaped).
import { lazy, Suspense, type JSX } from 'react';
import type { MarkdownViewProps } from './MarkdownView';

const Lazy = lazy(() => import('./LazyMarkdown'));

export type MarkdownProps = MarkdownViewProps;

export function Markdown(props: { text: string; baseDir?: string | null } & Omit<MarkdownProps, 'text' | 'baseDir'>): JSX.Element {
  return (
    <Suspense fallback={<div className="markdown markdown-pending">{props.text}</div>}>
      <Lazy {...props} />
    </Suspense>
  );
}
