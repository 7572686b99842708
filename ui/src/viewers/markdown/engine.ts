// The rich-text engine of the markdown document view: ProseMirror through Milkdown, with
// the CommonMark and GFM presets and math nodes added here, so that it reads and writes
// the same markdown dialect the page renderer shows (tables, task lists, strikethrough,
// $…$ and $$…$$). Milkdown was chosen because its documents are parsed from and
// serialised to markdown through the same mdast trees the round-trip check compares, so
// "converts back unchanged" means exactly the same thing to the editor and to the check.
import { Editor, editorViewOptionsCtx, parserCtx, rootCtx, serializerCtx, SerializerReady, defaultValueCtx } from '@milkdown/kit/core';
import { commonmark, imageSchema } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { $nodeSchema, $remark, $view } from '@milkdown/kit/utils';
import type { Ctx, MilkdownPlugin } from '@milkdown/kit/ctx';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import remarkMath from 'remark-math';

const remarkMathPlugin = $remark('remarkMath', () => remarkMath);

// The markdown reader gives an image without a title the title null, which the editor's
// image node refuses (and the whole document with it); no title is the empty title.
const imageTitles = $remark('imageTitles', () => () => (tree: unknown) => {
  const visit = (node: { type?: string; title?: unknown; children?: unknown[] }) => {
    if (node.type === 'image' && node.title === null) node.title = undefined;
    node.children?.forEach((c) => visit(c as typeof node));
  };
  visit(tree as { children?: unknown[] });
});

const mathInline = $nodeSchema('math_inline', () => ({
  group: 'inline',
  inline: true,
  atom: true,
  attrs: { value: { default: '' } },
  parseDOM: [{ tag: 'span[data-math-inline]', getAttrs: (dom) => ({ value: (dom as HTMLElement).dataset.value ?? '' }) }],
  toDOM: (node) => ['span', { 'data-math-inline': '', 'data-value': node.attrs.value, class: 'math-inline' }, `$${node.attrs.value}$`],
  parseMarkdown: {
    match: (node) => node.type === 'inlineMath',
    runner: (state, node, type) => {
      state.addNode(type, { value: String(node.value ?? '') });
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'math_inline',
    runner: (state, node) => {
      state.addNode('inlineMath', undefined, node.attrs.value as string);
    },
  },
}));

const mathBlock = $nodeSchema('math_block', () => ({
  group: 'block',
  atom: true,
  attrs: { value: { default: '' } },
  parseDOM: [{ tag: 'div[data-math-block]', getAttrs: (dom) => ({ value: (dom as HTMLElement).dataset.value ?? '' }) }],
  toDOM: (node) => ['div', { 'data-math-block': '', 'data-value': node.attrs.value, class: 'math-block' }, `$$${node.attrs.value}$$`],
  parseMarkdown: {
    match: (node) => node.type === 'math',
    runner: (state, node, type) => {
      state.addNode(type, { value: String(node.value ?? '') });
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'math_block',
    runner: (state, node) => {
      state.addNode('math', undefined, node.attrs.value as string);
    },
  },
}));

// Images in the editor show the address `address` gives for their source, while the node
// (and so the markdown written back) keeps the source as written. Until the address is
// known, and when there is none, the image loads nothing.
function imageView(address: (src: string) => Promise<string | null>) {
  return $view(imageSchema.node, () => (initial) => {
    const dom = document.createElement('img');
    let current = initial;
    const show = (node: ProseNode, sourceChanged: boolean) => {
      dom.alt = String(node.attrs.alt ?? '');
      dom.title = String(node.attrs.title ?? '');
      if (!sourceChanged) return;
      const src = String(node.attrs.src ?? '');
      dom.dataset.source = src;
      dom.removeAttribute('src');
      void address(src).then(
        (url) => {
          if (url && current.attrs.src === src) dom.src = url;
        },
        () => {},
      );
    };
    show(initial, true);
    return {
      dom,
      update: (node: ProseNode) => {
        if (node.type !== initial.type) return false;
        const changed = node.attrs.src !== current.attrs.src;
        current = node;
        show(node, changed);
        return true;
      },
    };
  });
}

export interface MarkdownEngine {
  editor: Editor;
  /** Markdown → rich text → markdown, as the editor would write it. */
  roundTrip(markdown: string): string;
  /** The editor's current document as markdown. */
  serialize(doc: ProseNode): string;
  destroy(): Promise<void>;
}

/**
 * Builds the engine. With a root element the editor shows its view there; the parser and
 * serialiser are ready before the view, and are what the check needs.
 */
export interface EngineOptions {
  root?: HTMLElement;
  value?: string;
  editable?: () => boolean;
  /** The address an image's source is shown from; without it images show their source. */
  imageAddress?: (src: string) => Promise<string | null>;
  /** More editor plugins (history, change listener), and their configuration. */
  plugins?: MilkdownPlugin[];
  configure?: (ctx: Ctx) => void;
}

export async function createEngine(options: EngineOptions = {}): Promise<MarkdownEngine> {
  let resolveReady!: () => void;
  let rejectReady!: (e: unknown) => void;
  const ready = new Promise<void>((resolve, reject) => ((resolveReady = resolve), (rejectReady = reject)));
  let parse!: (md: string) => ProseNode;
  let serialize!: (doc: ProseNode) => string;
  const grab = Object.assign(
    (ctx: Ctx) => async () => {
      await ctx.wait(SerializerReady);
      parse = ctx.get(parserCtx) as unknown as (md: string) => ProseNode;
      serialize = ctx.get(serializerCtx);
      resolveReady();
    },
    { meta: undefined },
  );
  const editor = Editor.make()
    .config((ctx) => {
      if (options.root) ctx.set(rootCtx, options.root);
      if (options.value !== undefined) ctx.set(defaultValueCtx, options.value);
      if (options.editable) ctx.update(editorViewOptionsCtx, (o) => ({ ...o, editable: options.editable }));
      options.configure?.(ctx);
    })
    .use(commonmark)
    .use(gfm)
    .use(remarkMathPlugin)
    .use(imageTitles)
    .use(mathInline)
    .use(mathBlock)
    .use(grab as never)
    .use(options.imageAddress ? imageView(options.imageAddress) : [])
    .use(options.plugins ?? []);
  const created = editor.create();
  if (options.root) {
    created.catch(rejectReady);
  } else {
    // Without a root the view cannot be made; only the parser and serialiser are used.
    created.catch(() => {});
  }
  await ready;
  if (options.root) await created;
  return {
    editor,
    roundTrip: (md) => serialize(parse(md)),
    serialize: (doc) => serialize(doc),
    destroy: async () => {
      await editor.destroy().catch(() => {});
    },
  };
}
