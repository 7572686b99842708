// The markdown document view: a rich-text editor over a markdown file, used only when the
// file can be written back unchanged. Until the check has run, and whenever the file is
// refused, the rendered page is shown; a refused file is never written.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { Markdown } from '../../markdown/Markdown';
import type { EditorInput } from '../types';
import { checkDocument, writeBack, type BlockReason } from './check';
import { Echoes } from '../code/echoes';
import { DocumentTools } from './DocumentTools';
import type { MarkdownEngine } from './engine';
import type { Editor } from '@milkdown/kit/core';
import { editorImageAddress, usePreviewImages } from './previewImages';
import { parentPath } from '../../base/paths';
import { collectNotes, findNote, insertedImageSource, planImage } from './notes';
import { listDir, writeWorkspaceBytes } from '../../bridge/commands';
import './document.css';

export interface MarkdownDocumentProps extends EditorInput {
  root?: 'base' | 'home';
  detachedDir?: string | null;
  /** Switches the pane to the source view ("Edit in Source"). */
  onEditInSource?: () => void;
  /** Command or Control with S. */
  onSave?: () => void;
  /** Told when the file is refused, with the reason (null once it is usable). */
  onBlocked?: (reason: BlockReason | null) => void;
  /** Opens another note (a root-relative path) when one of its links is clicked. */
  onOpenNote?: (path: string) => void;
}

// A file's bytes as base64, read by the browser without building a string per byte.
function fileBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
    reader.readAsDataURL(file);
  });
}

const imageFiles = (data: DataTransfer | null) => [...(data?.files ?? [])].filter((f) => f.type.startsWith('image/'));

type Phase = { kind: 'loading' } | { kind: 'blocked'; reason: BlockReason } | { kind: 'editing' };

export default function MarkdownDocumentEditor(props: MarkdownDocumentProps) {
  const { t } = useTranslation('inspector');
  const { text, path, onChange, readOnly } = props;
  const host = useRef<HTMLDivElement>(null);
  const [phase, setPhase] = useState<Phase>({ kind: 'loading' });
  // The text as loaded, and the last text this editor reported: a new text from outside
  // (a reload from disk) starts again; our own reports coming back do not.
  // Renders can lag several reports behind, so any earlier report may come back.
  const loaded = useRef<string | null>(null);
  const emitted = useRef(new Echoes());
  const [generation, setGeneration] = useState(0);
  const [live, setLive] = useState<Editor | null>(null);
  if (loaded.current === null || (text !== loaded.current && !emitted.current.take(text))) {
    loaded.current = text;
    emitted.current = new Echoes();
  }
  const source = loaded.current;
  const images = usePreviewImages(source, path, props.root, props.detachedDir);
  const callbacks = useRef(props);
  callbacks.current = props;
  // Sentences about the last paste or link click that went wrong; the next key press clears them.
  const [notice, setNotice] = useState<string | null>(null);

  // Note candidates come from the scope root: the whole workspace, or the note's own folder
  // under the other roots (a home folder is far too large to walk).
  const loadNotes = useCallback(() => {
    const start = props.root ? parentPath(path, 'either') : '';
    const scope = props.root ?? null;
    const dir = props.detachedDir ?? null;
    return collectNotes((rel) => listDir(rel, scope, dir), start);
  }, [path, props.root, props.detachedDir]);

  const followLink = async (href: string) => {
    const target = findNote(await loadNotes().catch(() => []), path, href);
    if (!target) return;
    if (target.kind === 'missing') setNotice(t('documentTools.noteMissing', { name: target.name }));
    else callbacks.current.onOpenNote?.(target.path);
  };

  // Dropped images go where they were dropped, pasted ones at the selection. A detached
  // window's file may live in another workspace than the one the write command reaches, so
  // images are taken only where the note's own root can be written.
  const takesImages = !readOnly && phase.kind === 'editing' && !props.detachedDir;
  const addImages = async (files: File[], at?: { left: number; top: number }) => {
    const editor = live;
    if (!editor) return;
    const { editorViewCtx } = await import('@milkdown/kit/core');
    const { TextSelection } = await import('@milkdown/kit/prose/state');
    const problems: string[] = [];
    for (const file of files) {
      const plan = planImage(path, file);
      if (plan.kind === 'tooLarge') {
        problems.push(t('documentTools.imageTooLarge', { name: plan.name }));
        continue;
      }
      try {
        const written = await writeWorkspaceBytes(plan.target, await fileBase64(file), props.root ?? null);
        const view = editor.ctx.get(editorViewCtx);
        const node = view.state.schema.nodes.image.create({ src: insertedImageSource(written), alt: '', title: '' });
        const drop = at ? view.posAtCoords(at)?.pos : undefined;
        const tr = view.state.tr;
        if (drop !== undefined) tr.setSelection(TextSelection.near(tr.doc.resolve(drop)));
        view.dispatch(tr.replaceSelectionWith(node, false).scrollIntoView());
      } catch (e) {
        problems.push(t('documentTools.imageFailed', { error: e instanceof Error ? e.message : String(e) }));
      }
    }
    setNotice(problems.length ? problems.join(' ') : null);
  };

  useEffect(() => {
    const element = host.current;
    if (!element) return;
    let engine: MarkdownEngine | null = null;
    let cancelled = false;
    // Changes count only once the editor's first reading has been compared with the check's.
    let ready = false;
    setPhase({ kind: 'loading' });
    (async () => {
      const { createEngine } = await import('./engine');
      const { editorViewCtx } = await import('@milkdown/kit/core');
      const { listener, listenerCtx } = await import('@milkdown/kit/plugin/listener');
      const { history } = await import('@milkdown/kit/plugin/history');
      // The check runs first on a view-less parse so nothing is shown for a refused file.
      const probe = await createEngine({ root: document.createElement('div') });
      const result = checkDocument(source, probe.roundTrip);
      await probe.destroy();
      if (cancelled) return;
      if (!result.usable) {
        setPhase({ kind: 'blocked', reason: result.reason });
        callbacks.current.onBlocked?.(result.reason);
        return;
      }
      const baseline = result.markdown;
      engine = await createEngine({
        root: element,
        value: baseline,
        editable: () => !callbacks.current.readOnly,
        imageAddress: (src) => editorImageAddress(src, path, callbacks.current.root, callbacks.current.detachedDir),
        plugins: [history, listener].flat(),
        configure: (ctx) =>
          ctx.get(listenerCtx).markdownUpdated((_ctx, markdown) => {
            if (!ready) return;
            const next = writeBack(source, baseline, markdown);
            emitted.current.report(next);
            callbacks.current.onChange(next);
          }),
      });
      if (cancelled) return void engine.destroy();
      const editor = engine.editor;
      const view = editor.ctx.get(editorViewCtx);
      const first = engine.serialize(view.state.doc);
      if (first !== baseline) {
        // The editor's own reading differs from the check's: refuse rather than risk a rewrite.
        await engine.destroy();
        engine = null;
        element.innerHTML = '';
        setPhase({ kind: 'blocked', reason: 'changed' });
        callbacks.current.onBlocked?.('changed');
        return;
      }
      ready = true;
      setLive(editor);
      setPhase({ kind: 'editing' });
      callbacks.current.onBlocked?.(null);
    })().catch(() => {
      if (!cancelled) setPhase({ kind: 'blocked', reason: 'changed' });
    });
    return () => {
      cancelled = true;
      setLive(null);
      void engine?.destroy();
      element.innerHTML = '';
    };
  }, [source, generation]);

  useEffect(() => setGeneration((g) => g + 1), [readOnly]);

  const page = <Markdown text={source} variant="document" baseDir={images.baseDir} resolveImage={images.resolveImage} />;
  return (
    <div
      className="markdown-document"
      style={{ position: 'relative' }}
      onKeyDown={(e) => {
        setNotice(null);
        if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === 's') {
          e.preventDefault();
          callbacks.current.onSave?.();
        }
      }}
    >
      {phase.kind === 'blocked' && (
        <div role="status" className="document-blocked" style={{ border: '1px solid var(--border)', borderRadius: 8, padding: 10, marginBottom: 10 }}>
          <strong>{t('filePreview.documentBlocked.title')}</strong>
          <div>{t(`filePreview.documentBlocked.${phase.reason}`)}</div>
          {props.onEditInSource && <button onClick={props.onEditInSource}>{t('filePreview.documentBlocked.editInSource')}</button>}
        </div>
      )}
      {phase.kind !== 'editing' && page}
      {notice && (
        <div role="alert" className="document-notice" style={{ border: '1px solid var(--border)', borderRadius: 8, padding: '6px 10px', marginBottom: 8 }}>
          {notice}
        </div>
      )}
      {phase.kind === 'editing' && live && !readOnly && <DocumentTools editor={live} notePath={path} loadNotes={loadNotes} />}
      <div
        ref={host}
        onPasteCapture={(e) => {
          const files = imageFiles(e.clipboardData);
          if (!files.length || !takesImages) return;
          e.preventDefault();
          e.stopPropagation();
          void addImages(files);
        }}
        onDropCapture={(e) => {
          const files = imageFiles(e.dataTransfer);
          if (!files.length || !takesImages) return;
          e.preventDefault();
          e.stopPropagation();
          void addImages(files, { left: e.clientX, top: e.clientY });
        }}
        onClick={(e) => {
          const link = (e.target as HTMLElement).closest('a');
          const href = link?.getAttribute('href');
          if (!href) return;
          e.preventDefault();
          void followLink(href);
        }}
        className="markdown-document-editor markdown"
        data-placeholder={t('filePreview.documentPlaceholder')}
        style={{ display: phase.kind === 'editing' ? 'block' : 'none' }}
      />
    </div>
  );
}
