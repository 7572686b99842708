// The document view's block menu (typing "/" in an empty paragraph) and the table toolbar
// shown while the selection is inside a table. Both run the editor's own commands or build
// the editor's own nodes, so what they insert is what the editor writes back as markdown.
import { useEffect, useState } from 'react';
import { useTranslation, type KeysUnder } from '../../i18n';
import type { Editor } from '@milkdown/kit/core';
import { placeFormula } from './formula';
import { parentPath } from '../../base/paths';
import { matchNotes, noteName, relativeLink } from './notes';

type Prose = typeof import('@milkdown/kit/prose/tables');
interface Tools {
  core: typeof import('@milkdown/kit/core');
  utils: typeof import('@milkdown/kit/utils');
  cm: typeof import('@milkdown/kit/preset/commonmark');
  gfm: typeof import('@milkdown/kit/preset/gfm');
  tables: Prose;
}

const BLOCKS = [
  'text',
  'heading1',
  'heading2',
  'heading3',
  'bullets',
  'numbers',
  'checklist',
  'quote',
  'code',
  'divider',
  'table',
  'formula',
  'inlineFormula',
  'link',
  'noteLink',
] as const;
type Block = (typeof BLOCKS)[number];
// The entries that ask for something before they insert: a formula's LaTeX, a link's text
// and address, or the note to link to.
type Form = 'formula' | 'inlineFormula' | 'link' | 'noteLink';
const FORMS: readonly Block[] = ['formula', 'inlineFormula', 'link', 'noteLink'];

export interface DocumentToolsProps {
  editor: Editor;
  /** The note's own path, which note links are written relative to. */
  notePath: string;
  /** The notes a link can point at, listed afresh each time the note menu opens. */
  loadNotes: () => Promise<string[]>;
}

export function DocumentTools({ editor, notePath, loadNotes }: DocumentToolsProps) {
  const { t } = useTranslation('inspector');
  const [tools, setTools] = useState<Tools | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; form?: Form } | null>(null);
  const [fields, setFields] = useState({ value: '', text: '', href: '' });
  const [notes, setNotes] = useState<string[] | null>(null);
  const [inTable, setInTable] = useState(false);
  const [size, setSize] = useState({ rows: 3, cols: 3 });

  useEffect(() => {
    Promise.all([
      import('@milkdown/kit/core'),
      import('@milkdown/kit/utils'),
      import('@milkdown/kit/preset/commonmark'),
      import('@milkdown/kit/preset/gfm'),
      import('@milkdown/kit/prose/tables'),
    ]).then(([core, utils, cm, gfm, tables]) => setTools({ core, utils, cm, gfm, tables }));
  }, []);

  useEffect(() => {
    if (!tools) return;
    const view = editor.ctx.get(tools.core.editorViewCtx);
    const check = () => {
      const { $from } = view.state.selection;
      let table = false;
      for (let d = $from.depth; d > 0; d--) if ($from.node(d).type.name === 'table') table = true;
      setInTable(table);
      // The menu stays open only while the block holds just the "/" that opened it.
      const parent = $from.parent;
      if (!(parent.type.name === 'paragraph' && parent.textContent === '/')) setMenu(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMenu(null);
      if (e.key !== '/') return;
      const { $from, empty } = view.state.selection;
      if (!empty || $from.parent.type.name !== 'paragraph' || $from.parent.textContent !== '') return;
      const at = view.coordsAtPos($from.pos);
      const box = view.dom.getBoundingClientRect();
      setTimeout(() => setMenu({ x: at.left - box.left, y: at.bottom - box.top + 4 }), 0);
    };
    view.dom.addEventListener('keydown', onKey);
    view.dom.addEventListener('keyup', check);
    view.dom.addEventListener('mouseup', check);
    return () => {
      view.dom.removeEventListener('keydown', onKey);
      view.dom.removeEventListener('keyup', check);
      view.dom.removeEventListener('mouseup', check);
    };
  }, [editor, tools]);

  if (!tools) return null;
  const { callCommand } = tools.utils;
  const { cm, gfm } = tools;
  const run = (fn: Parameters<Editor['action']>[0]) => editor.action(fn);
  const view = () => editor.ctx.get(tools.core.editorViewCtx);
  const close = () => {
    setMenu(null);
    setFields({ value: '', text: '', href: '' });
    view().focus();
  };
  const openForm = (form: Form) => {
    setFields({ value: '', text: '', href: '' });
    setMenu((m) => (m ? { ...m, form } : m));
    if (form === 'noteLink') {
      setNotes(null);
      loadNotes().then(setNotes, () => setNotes([]));
    }
  };
  // The "/" that opened the menu goes, then the node is built from the editor's schema.
  const place = (build: (schema: import('@milkdown/kit/prose/model').Schema) => import('@milkdown/kit/prose/model').Node) => {
    run(callCommand(cm.clearTextInCurrentBlockCommand.key));
    const v = view();
    const node = build(v.state.schema);
    v.dispatch(v.state.tr.replaceSelectionWith(node, false).scrollIntoView());
    close();
  };
  const submit = (form: Form, notePick?: string) => {
    const { value, text, href } = fields;
    switch (form) {
      case 'formula':
        if (value.trim()) {
          run(callCommand(cm.clearTextInCurrentBlockCommand.key));
          const v = view();
          v.dispatch(placeFormula(v.state, value.trim()).scrollIntoView());
          close();
        }
        break;
      case 'inlineFormula':
        if (value.trim()) place((s) => s.nodes.math_inline.create({ value: value.trim() }));
        break;
      case 'link':
        if (href.trim()) place((s) => s.text(text.trim() || href.trim(), [s.marks.link.create({ href: href.trim() })]));
        break;
      case 'noteLink':
        if (notePick) place((s) => s.text(noteName(notePick), [s.marks.link.create({ href: relativeLink(parentPath(notePath, 'either'), notePick) })]));
        break;
    }
  };
  const insert = (block: Block) => {
    if (FORMS.includes(block)) return openForm(block as Form);
    run(callCommand(cm.clearTextInCurrentBlockCommand.key));
    switch (block) {
      case 'text':
        run(callCommand(cm.turnIntoTextCommand.key));
        break;
      case 'heading1':
      case 'heading2':
      case 'heading3':
        run(callCommand(cm.wrapInHeadingCommand.key, Number(block.slice(-1))));
        break;
      case 'bullets':
        run(callCommand(cm.wrapInBulletListCommand.key));
        break;
      case 'numbers':
        run(callCommand(cm.wrapInOrderedListCommand.key));
        break;
      case 'checklist': {
        run(callCommand(cm.wrapInBulletListCommand.key));
        const v = view();
        const { $from } = v.state.selection;
        for (let d = $from.depth; d > 0; d--) {
          if ($from.node(d).type.name === 'list_item') {
            v.dispatch(v.state.tr.setNodeMarkup($from.before(d), undefined, { ...$from.node(d).attrs, checked: false }));
            break;
          }
        }
        break;
      }
      case 'quote':
        run(callCommand(cm.wrapInBlockquoteCommand.key));
        break;
      case 'code':
        run(callCommand(cm.createCodeBlockCommand.key));
        break;
      case 'divider':
        run(callCommand(cm.insertHrCommand.key));
        break;
      case 'table':
        run(callCommand(gfm.insertTableCommand.key, { row: size.rows, col: size.cols }));
        break;
    }
    setMenu(null);
    view().focus();
  };
  const prose = (cmd: (state: never, dispatch: never) => boolean) => {
    const v = view();
    cmd(v.state as never, v.dispatch as never);
    v.focus();
  };
  const tb = tools.tables;
  const tableButtons: [KeysUnder<'inspector:documentTools.'>, () => void][] = [
    ['colBefore', () => prose(tb.addColumnBefore as never)],
    ['colAfter', () => prose(tb.addColumnAfter as never)],
    ['colDelete', () => prose(tb.deleteColumn as never)],
    ['rowAbove', () => prose(tb.addRowBefore as never)],
    ['rowBelow', () => prose(tb.addRowAfter as never)],
    ['rowDelete', () => prose(tb.deleteRow as never)],
    ['selectTable', () => run(callCommand(gfm.selectTableCommand.key))],
    ['deleteTable', () => prose(tb.deleteTable as never)],
  ];
  return (
    <>
      {inTable && (
        <div role="toolbar" className="document-table-tools" style={{ display: 'flex', gap: 4, flexWrap: 'wrap', padding: '4px 0' }}>
          {tableButtons.map(([key, fn]) => (
            <button key={key} onMouseDown={(e) => e.preventDefault()} onClick={fn}>
              {t(`documentTools.${key}`)}
            </button>
          ))}
        </div>
      )}
      {menu && (
        <div
          role={menu.form ? 'dialog' : 'menu'}
          aria-label={menu.form ? t(`documentTools.${menu.form}`) : undefined}
          className="document-block-menu"
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.preventDefault();
              close();
            }
          }}
          style={{
            position: 'absolute',
            left: menu.x,
            top: menu.y,
            zIndex: 10,
            background: 'var(--panel, #fff)',
            border: '1px solid var(--border)',
            borderRadius: 8,
            padding: 4,
            display: 'grid',
            gap: 4,
            minWidth: 220,
          }}
        >
          {!menu.form &&
            BLOCKS.map((b) => (
              <button key={b} role="menuitem" onMouseDown={(e) => e.preventDefault()} onClick={() => insert(b)} style={{ textAlign: 'left' }}>
                {t(`documentTools.${b}`)}
                {b === 'table' && (
                  <span onClick={(e) => e.stopPropagation()} style={{ marginLeft: 8 }}>
                    <input
                      aria-label={t('documentTools.rows')}
                      type="number"
                      min={1}
                      max={20}
                      value={size.rows}
                      onChange={(e) => setSize((s) => ({ ...s, rows: Math.max(1, Math.min(20, Number(e.target.value) || 1)) }))}
                      style={{ width: 44 }}
                    />
                    ×
                    <input
                      aria-label={t('documentTools.cols')}
                      type="number"
                      min={1}
                      max={20}
                      value={size.cols}
                      onChange={(e) => setSize((s) => ({ ...s, cols: Math.max(1, Math.min(20, Number(e.target.value) || 1)) }))}
                      style={{ width: 44 }}
                    />
                  </span>
                )}
              </button>
            ))}
          {(menu.form === 'formula' || menu.form === 'inlineFormula' || menu.form === 'link') && (
            <form
              style={{ display: 'grid', gap: 4 }}
              onSubmit={(e) => {
                e.preventDefault();
                submit(menu.form as Form);
              }}
            >
              {menu.form === 'link' ? (
                <>
                  <input
                    autoFocus
                    aria-label={t('documentTools.linkText')}
                    placeholder={t('documentTools.linkText')}
                    value={fields.text}
                    onChange={(e) => setFields((f) => ({ ...f, text: e.target.value }))}
                  />
                  <input
                    aria-label={t('documentTools.linkAddress')}
                    placeholder="https://"
                    value={fields.href}
                    onChange={(e) => setFields((f) => ({ ...f, href: e.target.value }))}
                  />
                </>
              ) : (
                <input
                  autoFocus
                  aria-label={t('documentTools.latex')}
                  placeholder={t('documentTools.latex')}
                  value={fields.value}
                  onChange={(e) => setFields((f) => ({ ...f, value: e.target.value }))}
                  style={{ fontFamily: 'var(--mono, monospace)' }}
                />
              )}
              <button type="submit" disabled={menu.form === 'link' ? !fields.href.trim() : !fields.value.trim()}>
                {t('documentTools.insert')}
              </button>
            </form>
          )}
          {menu.form === 'noteLink' && (
            <NoteMenu notes={notes} query={fields.value} setQuery={(value) => setFields((f) => ({ ...f, value }))} onPick={(p) => submit('noteLink', p)} />
          )}
        </div>
      )}
    </>
  );
}

// The note menu: a search field and the best eight matches, Enter taking the first.
function NoteMenu(props: { notes: string[] | null; query: string; setQuery: (q: string) => void; onPick: (path: string) => void }) {
  const { t } = useTranslation('inspector');
  const shown = props.notes ? matchNotes(props.notes, props.query) : [];
  return (
    <div role="group" aria-label={t('documentTools.notesTitle')} style={{ display: 'grid', gap: 2 }}>
      <strong style={{ fontSize: 12, padding: '2px 4px' }}>{t('documentTools.notesTitle')}</strong>
      <input
        autoFocus
        aria-label={t('documentTools.noteSearch')}
        placeholder={t('documentTools.noteSearch')}
        value={props.query}
        onChange={(e) => props.setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && shown.length) {
            e.preventDefault();
            props.onPick(shown[0]);
          }
        }}
      />
      {props.notes !== null && shown.length === 0 && (
        <span className="muted" style={{ padding: '2px 4px' }}>
          {t('documentTools.noNotes')}
        </span>
      )}
      {shown.map((p) => (
        <button key={p} role="menuitem" title={p} onMouseDown={(e) => e.preventDefault()} onClick={() => props.onPick(p)} style={{ textAlign: 'left' }}>
          {noteName(p)}{' '}
          <span className="muted" style={{ fontSize: 11 }}>
            {p}
          </span>
        </button>
      ))}
    </div>
  );
}
