// The code editor for text files, markdown source and notebooks. Markdown opens in prose
// mode: wrapped, without gutters or suggestions, with a formatting toolbar above it.
import { useEffect, useImperativeHandle, useRef, type Ref } from 'react';
import { useTranslation, type KeysUnder } from '../../i18n';
import type { EditorInput } from '../types';
import { editorLanguage, linePrefix, wrap } from './language';
import { Echoes } from './echoes';

export interface EditorHandle {
  setValue(text: string): void;
  relabel(label: string, readOnly: boolean): void;
  focus(): void;
  focusAtEnd(): void;
  wrap(before: string, after: string): void;
  linePrefix(prefix: string): void;
  insert(text: string): void;
  retheme(): void;
  layout(): void;
  destroy(): void;
}

export interface CodeEditorProps extends EditorInput {
  onSave?: () => void;
  label?: string;
  handle?: Ref<EditorHandle | null>;
}

type Monaco = typeof import('monaco-editor');
type Standalone = import('monaco-editor').editor.IStandaloneCodeEditor;

export default function CodeEditor(props: CodeEditorProps) {
  const { t } = useTranslation('inspector');
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<Standalone | null>(null);
  const lib = useRef<{ monaco: Monaco; defineTepTheme: () => void } | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const echoes = useRef(new Echoes());
  const language = editorLanguage(props.language, props.path);
  const prose = language === 'markdown';

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    let disposed = false;
    import('./monacoSetup').then((m) => {
      if (disposed) return;
      lib.current = m;
      m.defineTepTheme();
      const e = m.monaco.editor.create(el, {
        value: latest.current.text,
        language,
        theme: 'tep',
        readOnly: latest.current.readOnly ?? false,
        ariaLabel: latest.current.label ?? latest.current.path,
        automaticLayout: true,
        fontFamily: '"JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, Consolas, monospace',
        fontSize: 12.5,
        lineHeight: 1.65,
        fontLigatures: true,
        tabSize: 2,
        detectIndentation: true,
        padding: { top: 10, bottom: 10 },
        // At its top or bottom the editor lets the wheel go on to the pane around it, so a
        // page holding the editor keeps scrolling instead of stopping over it.
        scrollbar: { verticalScrollbarSize: 10, horizontalScrollbarSize: 10, alwaysConsumeMouseWheel: false },
        scrollBeyondLastLine: false,
        bracketPairColorization: { enabled: true },
        renderWhitespace: 'selection',
        renderLineHighlight: 'line',
        occurrencesHighlight: 'singleFile',
        smoothScrolling: true,
        cursorSmoothCaretAnimation: 'on',
        cursorSurroundingLines: 2,
        contextmenu: true,
        minimap: { enabled: !prose },
        lineNumbers: prose ? 'off' : 'on',
        folding: !prose,
        stickyScroll: { enabled: !prose },
        guides: { indentation: !prose, bracketPairs: !prose },
        quickSuggestions: !prose,
        wordBasedSuggestions: prose ? 'off' : 'currentDocument',
        wordWrap: prose ? 'on' : 'off',
      });
      editor.current = e;
      e.onDidChangeModelContent(() => {
        const value = e.getValue();
        echoes.current.report(value);
        latest.current.onChange(value);
      });
      e.addCommand(m.monaco.KeyMod.CtrlCmd | m.monaco.KeyCode.KeyS, () => latest.current.onSave?.());
    });
    return () => {
      disposed = true;
      editor.current?.getModel()?.dispose();
      editor.current?.dispose();
      editor.current = null;
    };
  }, [language, prose]);

  useEffect(() => {
    const e = editor.current;
    if (e && !echoes.current.take(props.text) && e.getValue() !== props.text) e.setValue(props.text);
  }, [props.text]);

  useEffect(() => {
    editor.current?.updateOptions({ readOnly: props.readOnly ?? false });
  }, [props.readOnly]);

  // The theme follows the interface's theme: rebuilt when the root's class or style changes.
  useEffect(() => {
    const observer = new MutationObserver(() => lib.current?.defineTepTheme());
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class', 'style', 'data-theme'] });
    return () => observer.disconnect();
  }, []);

  const apply = (op: (s: { text: string; from: number; to: number }) => { text: string; from: number; to: number }) => {
    const e = editor.current;
    const model = e?.getModel();
    const sel = e?.getSelection();
    if (!e || !model || !sel || !lib.current) return;
    const text = model.getValue();
    const from = model.getOffsetAt(sel.getStartPosition());
    const to = model.getOffsetAt(sel.getEndPosition());
    const next = op({ text, from, to });
    // Only the changed stretch is replaced, as one undoable edit labelled "tep".
    let head = 0;
    while (head < text.length && head < next.text.length && text[head] === next.text[head]) head++;
    let tail = 0;
    while (tail < text.length - head && tail < next.text.length - head && text[text.length - 1 - tail] === next.text[next.text.length - 1 - tail]) tail++;
    const range = lib.current.monaco.Range.fromPositions(model.getPositionAt(head), model.getPositionAt(text.length - tail));
    e.executeEdits('tep', [{ range, text: next.text.slice(head, next.text.length - tail) }]);
    const start = model.getPositionAt(next.from);
    const end = model.getPositionAt(next.to);
    e.setSelection(lib.current.monaco.Selection.fromPositions(start, end));
    e.focus();
  };

  useImperativeHandle(props.handle, (): EditorHandle => ({
    setValue: (text) => {
      const e = editor.current;
      if (e && e.getValue() !== text) e.setValue(text);
    },
    relabel: (label, readOnly) => editor.current?.updateOptions({ ariaLabel: label, readOnly }),
    focus: () => editor.current?.focus(),
    focusAtEnd: () => {
      const e = editor.current;
      const model = e?.getModel();
      if (!e || !model) return;
      e.setPosition(model.getPositionAt(model.getValueLength()));
      e.focus();
    },
    wrap: (before, after) => apply((s) => wrap(s, before, after)),
    linePrefix: (prefix) => apply((s) => linePrefix(s, prefix)),
    insert: (text) => apply((s) => ({ text: s.text.slice(0, s.from) + text + s.text.slice(s.to), from: s.from + text.length, to: s.from + text.length })),
    retheme: () => lib.current?.defineTepTheme(),
    layout: () => editor.current?.layout(),
    destroy: () => editor.current?.dispose(),
  }));

  const tools: [KeysUnder<'inspector:codeEditor.'>, () => void][] = [
    ['paragraph', () => apply((s) => linePrefix(s, ''))],
    ['heading1', () => apply((s) => linePrefix(s, '# '))],
    ['heading2', () => apply((s) => linePrefix(s, '## '))],
    ['heading3', () => apply((s) => linePrefix(s, '### '))],
    ['bold', () => apply((s) => wrap(s, '**', '**'))],
    ['italic', () => apply((s) => wrap(s, '*', '*'))],
    ['strike', () => apply((s) => wrap(s, '~~', '~~'))],
    ['bullets', () => apply((s) => linePrefix(s, '- '))],
    ['numbers', () => apply((s) => linePrefix(s, '1. '))],
    ['checklist', () => apply((s) => linePrefix(s, '- [ ] '))],
    ['quote', () => apply((s) => linePrefix(s, '> '))],
    ['link', () => apply((s) => wrap(s, '[', '](url)'))],
    ['code', () => apply((s) => wrap(s, '`', '`'))],
  ];
  return (
    <div className="code-editor" style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 240 }}>
      {prose && !props.readOnly && (
        <div role="toolbar" aria-label={t('codeEditor.formatting')} style={{ display: 'flex', gap: 4, flexWrap: 'wrap', padding: '4px 0' }}>
          {tools.map(([key, run]) => (
            <button key={key} onMouseDown={(e) => e.preventDefault()} onClick={run}>
              {t(`codeEditor.${key}`)}
            </button>
          ))}
        </div>
      )}
      <div ref={host} style={{ flex: 1, minHeight: 200 }} />
    </div>
  );
}
