// The markdown renderer used by the conversation thread and the file viewers. The markdown
// libraries load with the first page that shows markdown (or earlier, when a screen that will
// show some asks for them at rest), the math typesetter and its fonts with the first text that
// holds math; until then the text shows as it is (escaped).
import { lazy, Suspense, useState, type ComponentType, type JSX } from 'react';
import type { MarkdownViewProps } from './MarkdownView';

export type MarkdownProps = MarkdownViewProps;

let loaded: ComponentType<MarkdownViewProps> | null = null;
let loading: Promise<{ default: ComponentType<MarkdownViewProps>; warmUp(): void }> | null = null;
const load = () =>
  (loading ??= import('./LazyMarkdown').then((m) => {
    loaded = m.default;
    return m;
  }));
const Lazy = lazy(load);

// Loads the renderer ahead of its first text. Once loaded, a text is drawn at once: without
// this, the first reply of a window is drawn as plain text, then once more, whole, when the
// renderer has come.
export function preloadMarkdown(): void {
  void load().then(
    (m) => m.warmUp(),
    () => {
      // A renderer that could not load is asked for again by the first text, which shows why.
      loading = null;
    },
  );
}

export function Markdown(props: { text: string; baseDir?: string | null } & Omit<MarkdownProps, 'text' | 'baseDir'>): JSX.Element {
  // A text first drawn before the renderer came keeps the lazy element, so that it is not
  // made anew when the renderer arrives; the boundary stays for the math typesetter.
  const [View] = useState(() => loaded);
  return <Suspense fallback={<div className="markdown markdown-pending">{props.text}</div>}>{View ? <View {...props} /> : <Lazy {...props} />}</Suspense>;
}
