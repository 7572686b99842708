// The markdown page renderer: extended markdown (tables, task lists, strikethrough), math
// when the text holds a dollar sign, and the safety rules for untrusted text drawn in the
// application's own page: no raw HTML except a line break, links never navigate (web
// addresses go to the system browser, anything else does nothing), figures given as data
// addresses are shown only as images.
import { Fragment, memo, useLayoutEffect, useMemo, useRef, type ReactNode, type RefObject } from 'react';
import ReactMarkdown, { defaultUrlTransform, type Components, type Options, type UrlTransform } from 'react-markdown';
import { markdownPieces, SETTLED_CHARS, settledCuts, textRuns } from './pieces';
import remarkGfm from 'remark-gfm';
import { openExternal } from '../bridge/windowHelpers';
import type * as MathModule from './math';
import { isDataFileSource, isImageData, isWebAddress, resolveRelative, rewriteMathDelimiters, usesMath } from './text';
import './markdown.css';
import { baseName } from '../base/paths';

export type MathPlugins = typeof MathModule;

export interface MarkdownViewProps {
  text: string;
  // The folder of the file being shown: relative images resolve against it.
  baseDir?: string | null;
  // Turns a resolved local image path into an address the page may load (the file
  // viewer's preview address); without it the path is used as it is.
  resolveImage?: (path: string) => string;
  // Decides the shown address of every image source that is not an inline figure (the
  // source as written goes in; an empty answer shows no image). Wins over `resolveImage`.
  resolveSource?: (source: string) => string;
  // Opens a data file named by an image; without it such a link does nothing.
  onOpenFile?: (path: string) => void;
  variant?: 'chat' | 'document';
}

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

// A raw HTML element that is only a line-break tag becomes a markdown line break; every
// other raw HTML node stays raw and is shown as text by the renderer, never parsed.
const LINE_BREAK = /^<br\s*\/?>$/i;
function lineBreaks() {
  const walk = (node: MdNode) => {
    if (!node.children) return;
    node.children = node.children.map((child) => (child.type === 'html' && LINE_BREAK.test((child.value ?? '').trim()) ? { type: 'break' } : child));
    node.children.forEach(walk);
  };
  return (tree: MdNode) => walk(tree);
}

// Image sources may be inline figures (data addresses of images); every other address
// passes the library's own check, which empties script and other unsafe schemes.
const urlTransform: UrlTransform = (url, key, node) => (key === 'src' && node.tagName === 'img' && isImageData(url) ? url.trim() : defaultUrlTransform(url));

// With `resolveSource` every image source reaches it as written (it alone decides what is
// shown); links still pass the library's check.
const rawImageTransform: UrlTransform = (url, key, node) => (key === 'src' && node.tagName === 'img' ? url : urlTransform(url, key, node));

function components(props: MarkdownViewProps): Components {
  return {
    a: ({ href, children }) => {
      const web = isWebAddress(href);
      return (
        <a
          href={web ? href : undefined}
          rel="noopener noreferrer"
          onClick={(event) => {
            event.preventDefault();
            if (web) openExternal(href);
          }}
          onAuxClick={(event) => event.preventDefault()}
        >
          {children}
        </a>
      );
    },
    img: ({ src, alt }) => {
      const source = typeof src === 'string' ? src : '';
      if (!source) return <span className="md-missing-image">{alt}</span>;
      if (!isImageData(source) && isDataFileSource(source)) {
        const local = props.baseDir ? resolveRelative(props.baseDir, source) : null;
        const open = props.onOpenFile;
        return (
          <a
            className="md-file-link"
            role="link"
            tabIndex={0}
            onClick={(event) => {
              event.preventDefault();
              if (isWebAddress(source)) openExternal(source);
              else if (open) open(local ?? source);
            }}
          >
            {alt || baseName(source.split(/[?#]/)[0])}
          </a>
        );
      }
      let shown = source;
      if (props.resolveSource && !isImageData(source)) {
        shown = props.resolveSource(source);
        if (!shown) return <span className="md-missing-image">{alt}</span>;
      } else if (props.baseDir && !isImageData(source)) {
        const local = resolveRelative(props.baseDir, source);
        if (local) shown = props.resolveImage ? props.resolveImage(local) : local;
      }
      return <img src={shown} alt={alt ?? ''} loading="lazy" />;
    },
    // Wide tables and code scroll inside the page instead of widening it.
    table: ({ children }) => (
      <div className="md-scroll">
        <table>{children}</table>
      </div>
    ),
    pre: ({ children }) => (
      <div className="md-scroll">
        <pre>{children}</pre>
      </div>
    ),
  };
}

type Plugins = { remark: Options['remarkPlugins']; rehype: Options['rehypePlugins'] };
const PLAIN_PLUGINS: Plugins = { remark: [remarkGfm, lineBreaks], rehype: [] };
let mathPlugins: { math: MathPlugins; plugins: Plugins } | null = null;
function pluginsFor(math: MathPlugins | null): Plugins {
  if (!math) return PLAIN_PLUGINS;
  if (mathPlugins?.math !== math) {
    mathPlugins = {
      math,
      plugins: {
        remark: [remarkGfm, lineBreaks, math.remarkMath],
        rehype: [[math.rehypeKatex, math.KATEX_OPTIONS] as [typeof math.rehypeKatex, typeof math.KATEX_OPTIONS]],
      },
    };
  }
  return mathPlugins.plugins;
}

// The runs of a plain text, drawn as the last children of `box`. While the last run grows, as
// a streamed reply's does at every delta, its new words are appended to its text node instead
// of the node's whole text being set anew, and the browser lays out only what was appended:
// Chromium's layout after a delta of a 4,500-character reply took 0.54 ms at the median
// instead of 1.09 ms. So React is given the text the last run had when it became the last one
// (as long as that text is not empty) and, that child staying the same, never sets the node's
// text while the run grows; the effect brings the node to the run's whole text. Once a later
// run starts, React draws this one with its whole text again, which the node already holds.
function useRuns(text: string, box: RefObject<HTMLElement | null>): string[] {
  const runs = textRuns(text);
  const last = runs.length - 1;
  const live = runs[last];
  const drawn = useRef({ at: -1, text: '' });
  if (drawn.current.at !== last || drawn.current.text === '') drawn.current = { at: last, text: live };
  useLayoutEffect(() => {
    // An empty last run (the text ends at a cut) has no node; the last node is another run's.
    if (live === '') return;
    const node = box.current?.lastChild;
    if (node?.nodeType !== Node.TEXT_NODE) return;
    const shown = node as Text;
    if (shown.data === live) return;
    if (live.startsWith(shown.data)) shown.appendData(live.slice(shown.data.length));
    else shown.data = live;
  }, [live, box]);
  return last === 0 && drawn.current.text === live ? runs : [...runs.slice(0, last), drawn.current.text];
}

const SettledBlock = memo(function SettledBlock({ text, head }: { text: string; head?: ReactNode }) {
  const box = useRef<HTMLSpanElement>(null);
  const runs = useRuns(text, box);
  return (
    <span ref={box} className="md-block">
      {head}
      {runs}
    </span>
  );
});

// `head` is the paragraph's markdown start, drawn inline before its plain words.
function PlainParagraph({ text, head }: { text: string; head?: ReactNode }) {
  const short = text.length <= SETTLED_CHARS;
  const box = useRef<HTMLParagraphElement>(null);
  const runs = useRuns(short ? text : '', box);
  if (short)
    return (
      <p ref={box}>
        {head}
        {runs}
      </p>
    );
  const blocks: ReactNode[] = [];
  let from = 0;
  for (const cut of settledCuts(text)) {
    blocks.push(<SettledBlock key={from} text={text.slice(from, cut)} head={from === 0 ? head : undefined} />);
    from = cut;
  }
  // The live block is keyed by where it starts, like the settled ones: when a cut settles it,
  // its element stays (its text only ends earlier) and the browser does not lay out a new
  // block of the same text from scratch.
  blocks.push(<SettledBlock key={from} text={text.slice(from)} head={from === 0 ? head : undefined} />);
  return <p>{blocks}</p>;
}

// A paragraph's markdown start is read without the paragraph around it.
const Inline = ({ children }: { children?: ReactNode }) => <>{children}</>;

// A plain paragraph, with its markdown start read once for as long as that start stays.
function PlainPiece({ text, head, plugins, transform, parts }: { text: string; head?: string; plugins: Plugins; transform: UrlTransform; parts: Components }) {
  const inline = useMemo(() => ({ ...parts, p: Inline }), [parts]);
  const lead = useMemo(
    () => (head === undefined ? undefined : <MarkdownPiece text={head} plugins={plugins} transform={transform} parts={inline} />),
    [head, plugins, transform, inline],
  );
  return <PlainParagraph text={text} head={lead} />;
}

// One piece of the text; it is read again only when its own text or the renderer changes.
const MarkdownPiece = memo(function MarkdownPiece({
  text,
  plugins,
  transform,
  parts,
}: {
  text: string;
  plugins: Plugins;
  transform: UrlTransform;
  parts: Components;
}) {
  return (
    <ReactMarkdown remarkPlugins={plugins.remark} rehypePlugins={plugins.rehype} urlTransform={transform} components={parts}>
      {text}
    </ReactMarkdown>
  );
});

// Renders with the math readers already loaded (or null when the text needs none).
export function MarkdownView(props: MarkdownViewProps & { math: MathPlugins | null }): ReactNode {
  const text = rewriteMathDelimiters(props.text);
  const math = usesMath(text) ? props.math : null;
  const plugins = pluginsFor(math);
  const { baseDir, resolveImage, resolveSource, onOpenFile } = props;
  // The element kinds stay the same objects between drawings, so a streamed reply does not
  // make React replace every link, image, table and code block of the text at each frame.
  const parts = useMemo(() => components({ text: '', baseDir, resolveImage, resolveSource, onOpenFile }), [baseDir, resolveImage, resolveSource, onOpenFile]);
  const transform = resolveSource ? rawImageTransform : urlTransform;
  const pieces = useMemo(() => markdownPieces(text), [text]);
  return (
    <div className={`markdown markdown-${props.variant ?? 'chat'}`}>
      {pieces.map((piece, i) => (
        <Fragment key={i}>
          {i > 0 && '\n'}
          {piece.kind === 'markdown' ? (
            <MarkdownPiece text={piece.text} plugins={plugins} transform={transform} parts={parts} />
          ) : (
            <PlainPiece text={piece.text} head={piece.head} plugins={plugins} transform={transform} parts={parts} />
          )}
        </Fragment>
      ))}
    </div>
  );
}
