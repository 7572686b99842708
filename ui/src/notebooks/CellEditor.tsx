// One notebook cell's editor: the light editor (highlighting in the interface's colours,
// undo history, the standard editing and indentation keys), which loads CodeMirror lazily
// so the main bundle does not carry it. Shift+Enter and Command/Control+Enter run the cell;
// Escape leaves for command mode. Until the editor's code has loaded, the cell shows as plain text.
import { Suspense, useMemo, useRef } from 'react';
import type { KeyBinding } from '@codemirror/view';
import { LightEditor } from '../viewers';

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
  const latest = useRef(props);
  latest.current = props;
  // The keys are fixed when the editor is created, so they call through to the latest props.
  const keys = useMemo<KeyBinding[]>(() => {
    const run = () => {
      latest.current.onRun();
      return true;
    };
    return [
      { key: 'Shift-Enter', run },
      { key: 'Mod-Enter', run },
      {
        key: 'Escape',
        run: () => {
          latest.current.onEscape();
          return true;
        },
      },
    ];
  }, []);

  return (
    <div className={`nb-cell-editor${props.muted ? ' muted' : ''}`}>
      <Suspense fallback={<pre className="nb-cell-plain">{props.code}</pre>}>
        <LightEditor
          path={props.label}
          text={props.code}
          language={props.language}
          label={props.label}
          lineNumbers
          keys={keys}
          autoFocus={props.autoFocus}
          onChange={(next) => latest.current.onChange(next)}
        />
      </Suspense>
    </div>
  );
}
