// The light editor for notebook cells and other small editors: CodeMirror with python,
// markdown or JSON highlighting drawn in the interface's colour variables.
import { useEffect, useImperativeHandle, useRef, type Ref } from 'react';
import type { KeyBinding } from '@codemirror/view';
import type { EditorInput } from '../types';
import type { EditorHandle } from './CodeEditor';
import { linePrefix, wrap } from './language';
import { Echoes } from './echoes';

export interface LightEditorProps extends EditorInput {
  lineNumbers?: boolean;
  placeholder?: string;
  label?: string;
  /** The caller's keys win over the editor's own. */
  keys?: readonly KeyBinding[];
  handle?: Ref<EditorHandle | null>;
  /** Puts the caret at the end and focuses the editor once it has been created. */
  autoFocus?: boolean;
}

type View = import('@codemirror/view').EditorView;

async function extensionsFor(props: LightEditorProps, onChange: (text: string) => void) {
  const [
    { EditorView, keymap, lineNumbers, placeholder },
    { EditorState, Prec },
    { HighlightStyle, syntaxHighlighting, indentUnit },
    { tags },
    { defaultKeymap, history, historyKeymap, redo },
  ] = await Promise.all([
    import('@codemirror/view'),
    import('@codemirror/state'),
    import('@codemirror/language'),
    import('@lezer/highlight'),
    import('@codemirror/commands'),
  ]);
  const lang = (props.language ?? '').toLowerCase();
  const language =
    lang === 'python' || lang === 'py'
      ? (await import('@codemirror/lang-python')).python()
      : lang === 'markdown' || lang === 'md'
        ? (await import('@codemirror/lang-markdown')).markdown()
        : lang === 'json'
          ? (await import('@codemirror/lang-json')).json()
          : [];
  const style = HighlightStyle.define([
    { tag: [tags.keyword, tags.modifier], color: 'var(--hl-keyword)' },
    { tag: [tags.function(tags.variableName), tags.labelName, tags.definition(tags.variableName), tags.propertyName], color: 'var(--hl-entity)' },
    { tag: [tags.number, tags.bool, tags.null, tags.atom], color: 'var(--hl-constant)' },
    { tag: [tags.string, tags.regexp], color: 'var(--hl-string)' },
    { tag: [tags.standard(tags.variableName), tags.self], color: 'var(--hl-builtin)' },
    { tag: tags.comment, color: 'var(--hl-comment)' },
    { tag: [tags.tagName, tags.heading], color: 'var(--hl-tag)' },
    { tag: tags.strong, fontWeight: '600' },
    { tag: tags.emphasis, fontStyle: 'italic' },
    { tag: tags.link, textDecoration: 'underline' },
  ]);
  const theme = EditorView.theme({
    '&': { background: 'transparent', fontSize: '12.5px' },
    '.cm-content': { padding: '0.75rem', fontFamily: 'var(--mono, ui-monospace, monospace)', lineHeight: '1.65' },
    '.cm-gutters': { background: 'transparent', border: 'none', color: 'var(--hl-comment)' },
  });
  // Tab indents by two spaces; the caller's keys come first, then indentation and redo, then
  // the standard editing and undo keys. The library's own history keys redo with Mod-y
  // except on macOS, and with Shift-Mod-z only on macOS and Linux: both redo everywhere, the
  // way the code editor and the document editor redo.
  const editingKeys: KeyBinding[] = [
    { key: 'Mod-y', run: redo, preventDefault: true },
    { key: 'Shift-Mod-z', run: redo, preventDefault: true },
    {
      key: 'Tab',
      run: (view) => {
        view.dispatch(view.state.replaceSelection('  '));
        return true;
      },
    },
  ];
  return [
    Prec.highest(keymap.of([...(props.keys ?? [])])),
    keymap.of(editingKeys),
    history(),
    keymap.of([...defaultKeymap, ...historyKeymap]),
    language,
    syntaxHighlighting(style),
    theme,
    indentUnit.of('  '),
    EditorView.lineWrapping,
    props.lineNumbers ? lineNumbers() : [],
    props.placeholder ? placeholder(props.placeholder) : [],
    EditorState.readOnly.of(props.readOnly ?? false),
    EditorView.editable.of(!(props.readOnly ?? false)),
    EditorView.contentAttributes.of({
      'aria-label': props.label ?? props.path,
      ...(props.readOnly ? { 'aria-readonly': 'true' } : {}),
    }),
    EditorView.updateListener.of((u) => {
      if (u.docChanged) onChange(u.state.doc.toString());
    }),
  ];
}

export default function LightEditor(props: LightEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<View | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const echoes = useRef(new Echoes());
  const outside = useRef<import('@codemirror/state').Annotation<boolean> | null>(null);

  // A text from outside (a reload from disk, the owner's setValue) replaces the document
  // without entering the undo history, so undo never brings back what the disk replaced.
  const replaceFromOutside = (v: View, text: string) =>
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: text }, annotations: outside.current ? [outside.current] : [] });

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    let gone = false;
    Promise.all([
      import('@codemirror/view'),
      import('@codemirror/state'),
      extensionsFor(props, (t) => {
        echoes.current.report(t);
        latest.current.onChange(t);
      }),
    ]).then(([{ EditorView }, { EditorState, Transaction }, extensions]) => {
      if (gone) return;
      outside.current = Transaction.addToHistory.of(false);
      const created = new EditorView({ parent: el, state: EditorState.create({ doc: latest.current.text, extensions }) });
      view.current = created;
      if (latest.current.autoFocus) {
        created.dispatch({ selection: { anchor: created.state.doc.length } });
        created.focus();
      }
    });
    return () => {
      gone = true;
      view.current?.destroy();
      view.current = null;
    };
  }, [props.language, props.readOnly, props.lineNumbers, props.placeholder, props.label]);

  useEffect(() => {
    const v = view.current;
    if (v && !echoes.current.take(props.text) && v.state.doc.toString() !== props.text) replaceFromOutside(v, props.text);
  }, [props.text]);

  const apply = (op: (s: { text: string; from: number; to: number }) => { text: string; from: number; to: number }) => {
    const v = view.current;
    if (!v) return;
    const sel = v.state.selection.main;
    const text = v.state.doc.toString();
    const next = op({ text, from: sel.from, to: sel.to });
    v.dispatch({ changes: { from: 0, to: text.length, insert: next.text }, selection: { anchor: next.from, head: next.to } });
    v.focus();
  };

  useImperativeHandle(props.handle, (): EditorHandle => ({
    setValue: (text) => {
      const v = view.current;
      if (v && v.state.doc.toString() !== text) replaceFromOutside(v, text);
    },
    relabel: (label) => view.current?.contentDOM.setAttribute('aria-label', label),
    focus: () => view.current?.focus(),
    focusAtEnd: () => {
      const v = view.current;
      if (!v) return;
      v.dispatch({ selection: { anchor: v.state.doc.length } });
      v.focus();
    },
    wrap: (before, after) => apply((s) => wrap(s, before, after)),
    linePrefix: (prefix) => apply((s) => linePrefix(s, prefix)),
    insert: (text) => apply((s) => ({ text: s.text.slice(0, s.from) + text + s.text.slice(s.to), from: s.from + text.length, to: s.from + text.length })),
    retheme: () => {},
    layout: () => view.current?.requestMeasure(),
    destroy: () => view.current?.destroy(),
  }));

  return <div ref={host} className="light-editor" />;
}
