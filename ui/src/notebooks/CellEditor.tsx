// One notebook cell's editor: CodeMirror 6, loaded lazily so the main bundle does not
// carry it. Shift+Enter and Command/Control+Enter run the cell; Escape leaves for command
// mode. Until CodeMirror has loaded, the code shows as plain text.
import { useEffect, useRef } from 'react';

export interface CellEditorHandle {
  focusEnd(): void;
}

export function CellEditor(props: {
  code: string;
  language: string;
  muted: boolean;
  autoFocus: boolean;
  label: string;
  onChange: (code: string) => void;
  onRun: () => void;
  onEscape: () => void;
}) {
  const host = useRef<HTMLDivElement | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    let destroyed = false;
    let view: { destroy(): void; focus(): void; state: { doc: { length: number } }; dispatch(t: unknown): void } | null = null;
    void (async () => {
      const [{ EditorState }, cm, py, md, js] = await Promise.all([
        import('@codemirror/state'),
        import('@codemirror/view'),
        import('@codemirror/lang-python'),
        import('@codemirror/lang-markdown'),
        import('@codemirror/lang-json'),
      ]);
      if (destroyed || !host.current) return;
      const lang = props.language;
      const language =
        lang === 'python' ? [py.python()] : lang === 'markdown' ? [md.markdown()] : lang === 'json' ? [js.json()] : [];
      const run = () => {
        latest.current.onRun();
        return true;
      };
      const state = EditorState.create({
        doc: props.code,
        extensions: [
          cm.keymap.of([
            { key: 'Shift-Enter', run },
            { key: 'Mod-Enter', run },
            {
              key: 'Escape',
              run: () => {
                latest.current.onEscape();
                return true;
              },
            },
          ]),
          cm.lineNumbers(),
          cm.EditorView.lineWrapping,
          cm.EditorView.contentAttributes.of({ 'aria-label': props.label }),
          cm.EditorView.updateListener.of((u) => {
            if (u.docChanged) latest.current.onChange(u.state.doc.toString());
          }),
          ...language,
        ],
      });
      host.current.replaceChildren();
      const created = new cm.EditorView({ state, parent: host.current });
      view = created as unknown as typeof view;
      if (props.autoFocus) {
        created.focus();
        created.dispatch({ selection: { anchor: created.state.doc.length } });
      }
    })();
    return () => {
      destroyed = true;
      view?.destroy();
    };
    // The editor is created once per cell identity; outside changes remount the cell.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div className={`nb-cell-editor${props.muted ? ' muted' : ''}`} ref={host}>
      <pre className="nb-cell-plain">{props.code}</pre>
    </div>
  );
}
