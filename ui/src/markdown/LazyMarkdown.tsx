// The renderer's lazily loaded chunk: it suspends once to load the math readers when a text
// first needs them, then renders synchronously.
import { use } from 'react';
import { MarkdownView, type MarkdownViewProps, type MathPlugins } from './MarkdownView';
import { rewriteMathDelimiters, usesMath } from './text';

// A typesetter that cannot be loaded leaves the formulas as text; the reply still shows.
let mathLoad: Promise<MathPlugins | null> | null = null;
let mathLoaded: MathPlugins | null = null;
function loadMath(): Promise<MathPlugins | null> {
  mathLoad ??= import('./math').then(
    (m) => (mathLoaded = m),
    () => null,
  );
  return mathLoad;
}

export default function LazyMarkdown(props: MarkdownViewProps) {
  const needsMath = usesMath(rewriteMathDelimiters(props.text));
  const math = needsMath ? (mathLoaded ?? use(loadMath())) : null;
  return <MarkdownView {...props} math={math} />;
}
