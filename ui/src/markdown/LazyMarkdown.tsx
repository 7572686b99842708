// The renderer's lazily loaded chunk: it suspends once to load the math readers when a text
// first needs them, then renders synchronously.
import { use } from 'react';
import { createRoot } from 'react-dom/client';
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

// A small text of each common kind, drawn once into a detached element while the window is
// at rest: the parser's code runs for the first time there, not in the frame that shows the
// first reply of the window, where its first run took some fifty milliseconds.
const WARM_UP_TEXT = '# A\n\n*b* **c** `d` [e](https://example.org) ~f~\n\n- g\n1. h\n\n> i\n\n| j | k |\n|---|---|\n| l | m |\n\n```\nn\n```';
export function warmUp(): void {
  const root = createRoot(document.createElement('div'));
  root.render(<MarkdownView text={WARM_UP_TEXT} math={null} />);
  setTimeout(() => root.unmount());
}
