// The math readers, loaded only when a text holds math: the typesetter and its fonts are
// large, and most replies never need them.
import 'katex/dist/katex.min.css';
import rehypeKatex from 'rehype-katex';
import remarkMath from 'remark-math';

export { rehypeKatex, remarkMath };

// The typesetter never fails a page on a bad formula, and its trust setting stays off:
// `\href`, `\url`, `\htmlClass` and the other commands that reach outside the formula are
// drawn as errors instead of links or attributes.
export const KATEX_OPTIONS = { throwOnError: false, trust: false, strict: 'ignore' } as const;
