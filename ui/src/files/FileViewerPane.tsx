// The file viewer pane: one component previews any workspace file the interface shows,
// lets the person edit text files in place, shows the file's recorded versions and opens
// it elsewhere. The specialised viewers it hosts live in ../viewers and load lazily.
import { Suspense, useCallback, useEffect, useRef, useState, type JSX, type ReactNode } from 'react';
import { useTranslation } from '../i18n';
import {
  absolutePath,
  logDebug,
  previewDetachedUrl,
  previewUrl,
  readArtifact,
  readDetachedArtifact,
  recordProvenance,
  writeWorkspaceFile,
} from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { hostCaps, isNotBuiltError } from '../bridge/host';
import { fileUrl, libraryItemIsManaged } from '../bridge/library';
import { closeThisWindow } from '../bridge/windowHelpers';
import { exportLibraryItemWithToast } from '../shell/libraryExport';
import { toast } from '../base/toastStore';
import * as V from '../viewers';
import { HistoryPanel } from './HistoryPanel';
import { readPreviewBytes } from './byteRoad';
import { ADDRESS_KINDS, artifactKind, BYTE_KINDS, extensionOf, isArtifactKind, TEXT_KINDS, viewerKind } from './kinds';
import { openExternally, openFileWindow, openViewerWindow } from './openers';
import { PdfView } from './PdfView';
import {
  bytesOfRead,
  canEdit,
  codeViewBody,
  diskChanged,
  isTooLarge,
  markdownBody,
  markUnsaved,
  noteFolder,
  recallScroll,
  rememberScroll,
  shouldAutosave,
  waitsForWorkspace,
} from './previewLogic';
import { TooLargePanel } from './TooLargePanel';
import { useActiveWorkspace } from './useActiveWorkspace';
import './files.css';

export interface FileDescriptor {
  path: string;
  filename: string;
  artifact?: string;
  language?: string;
  root?: 'base' | 'home';
  content?: string;
}

export interface FileViewerPaneProps {
  file: FileDescriptor;
  workspaceDir?: string | null;
  onClose?: () => void;
  extraControls?: ReactNode;
  collapsed?: boolean;
  embedded?: boolean;
  compactHeader?: boolean;
  startEditing?: boolean;
  archived?: boolean;
  // null hides the history button; absent shows the file's own history.
  history?: { workspace?: string | null; path: string } | null;
  titleOverride?: string;
  onTitleDragStart?: (event: React.DragEvent) => void;
  detachedDir?: string | null;
}

const AUTOSAVE_MS = 600;
const DISK_CHECK_MS = 2000;

let paneIds = 0;

async function readFile(path: string, root: string | undefined, detachedDir: string | null | undefined) {
  return detachedDir ? readDetachedArtifact(detachedDir, path) : readArtifact(path, root);
}

export function FileViewerPane(props: FileViewerPaneProps): JSX.Element {
  const { file, workspaceDir, detachedDir } = props;
  const { t, i18n } = useTranslation('inspector');
  const kind = viewerKind(file.path || file.filename);
  const root = file.root;
  const desktop = hostCaps.desktopWindow;
  const detached = !!detachedDir;
  const activeWorkspace = useActiveWorkspace();
  const waiting = waitsForWorkspace({ desktop, detached, root, owner: workspaceDir, active: activeWorkspace });
  const markdownDocument = kind === 'markdown' && desktop;

  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [text, setText] = useState<string>(file.content ?? '');
  const [hasText, setHasText] = useState(file.content !== undefined);
  const [bytes, setBytes] = useState<Uint8Array | null>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [view, setView] = useState<'preview' | 'code'>(kind === 'text' || (props.startEditing && !markdownDocument) ? 'code' : 'preview');
  const [historyShown, setHistoryShown] = useState(false);
  const [draft, setDraft] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [changedOnDisk, setChangedOnDisk] = useState(false);
  const [managed, setManaged] = useState<boolean | null>(null);
  const [reloadTick, setReloadTick] = useState(0);
  // Bumped when a draft is dropped: the document editor keeps its own reading of the text,
  // so it starts again from the file's text instead of showing the dropped changes.
  const [documentTick, setDocumentTick] = useState(0);
  const generation = useRef(0);
  // The last text this pane read from or wrote to the disk: the autosave writes only
  // while the disk still holds it, so another writer's text is never overwritten.
  const lastKnown = useRef<string | null>(null);
  const lastSaved = useRef<string | null>(null);
  const paneId = useRef(`pane-${++paneIds}`);
  const bodyRef = useRef<HTMLDivElement | null>(null);

  // Loading.
  useEffect(() => {
    if (waiting) return;
    const mine = ++generation.current;
    const stale = () => mine !== generation.current;
    setError(null);
    setText(file.content ?? '');
    setHasText(file.content !== undefined);
    setDraft(null);
    setUrl(null);
    setBytes(null);
    setChangedOnDisk(false);
    setLoading(true);
    lastKnown.current = null;
    void (async () => {
      try {
        if (hostCaps.web) {
          const address = await fileUrl(file.path, root ?? null, workspaceDir ?? null);
          if (stale()) return;
          if (ADDRESS_KINDS.has(kind)) setUrl(address);
          if (TEXT_KINDS.has(kind) && file.content === undefined) {
            try {
              if (!address) throw new Error('no address');
              const response = await fetch(address);
              if (!response.ok) throw new Error(`HTTP ${response.status}`);
              const body = await response.text();
              if (stale()) return;
              setText(body);
              setHasText(true);
            } catch {
              if (!stale() && kind !== 'html' && kind !== 'markdown') setError(t('filePreview.cantPreviewHere'));
            }
          } else if (BYTE_KINDS.has(kind)) {
            try {
              if (!address) throw new Error('no address');
              const response = await fetch(address);
              if (!response.ok) throw new Error(`HTTP ${response.status}`);
              const body = new Uint8Array(await response.arrayBuffer());
              if (!stale()) setBytes(body);
            } catch {
              if (!stale()) setError(t('filePreview.cantPreviewHere'));
            }
          }
          return;
        }
        if (ADDRESS_KINDS.has(kind)) {
          let address: string | null = null;
          try {
            address = detachedDir ? await previewDetachedUrl(detachedDir, file.path) : await previewUrl(file.path, root);
          } catch (e) {
            // A build without the preview server has no address to give: html falls back
            // to its text form and the other address kinds say where they can be seen.
            if (kind !== 'html' && !isNotBuiltError(e)) throw e;
          }
          if (stale()) return;
          setUrl(address);
          if (!address && kind !== 'html') setError(t('filePreview.desktopOnly'));
        }
        if (TEXT_KINDS.has(kind) && file.content === undefined) {
          const read = await readFile(file.path, root, detachedDir);
          if (stale()) return;
          if (!read) {
            if (kind !== 'html' && kind !== 'markdown') setError(t('filePreview.desktopOnly'));
          } else if (read.encoding === 'utf8') {
            setText(read.data);
            setHasText(true);
            lastKnown.current = read.data;
          } else {
            setError(t('filePreview.binary'));
          }
        } else if (BYTE_KINDS.has(kind)) {
          const read = await readPreviewBytes(
            () => (detachedDir ? previewDetachedUrl(detachedDir, file.path) : previewUrl(file.path, root)),
            async () => bytesOfRead(await readFile(file.path, root, detachedDir)),
          );
          if (stale()) return;
          if (read) setBytes(read);
          else setError(t('filePreview.desktopOnly'));
        }
      } catch (e) {
        if (!stale()) setError(errorText(e));
      } finally {
        if (!stale()) setLoading(false);
      }
    })();
    return () => {
      generation.current++;
    };
  }, [file.path, file.content, root, kind, workspaceDir, detachedDir, waiting, reloadTick, t]);

  // Start-editing mode: the loaded text becomes the draft.
  useEffect(() => {
    if (props.startEditing && !loading && hasText && draft === null && !props.archived) {
      setDraft(text);
      lastSaved.current = text;
    }
  }, [props.startEditing, props.archived, loading, hasText, draft, text]);

  // The managed check decides between "Open externally" and "Export…".
  useEffect(() => {
    if (!desktop) return;
    let live = true;
    libraryItemIsManaged(file.path, root ?? 'workspace', detachedDir ?? workspaceDir ?? undefined).then(
      (m) => live && setManaged(m),
      () => live && setManaged(null),
    );
    return () => {
      live = false;
    };
  }, [desktop, file.path, root, detachedDir, workspaceDir]);

  const dirty = draft !== null && draft !== text;
  useEffect(() => {
    markUnsaved(paneId.current, dirty);
    return () => markUnsaved(paneId.current, false);
  }, [dirty]);

  const autosaveMode = !!props.startEditing && !props.archived;

  // Autosave, 600 ms after the last keystroke. Right before writing, the disk is read: when
  // it no longer holds the last text this pane knew, someone else wrote the file, and the
  // save is held behind "Changed on disk — reload" instead of overwriting their work.
  useEffect(() => {
    if (!autosaveMode || !shouldAutosave({ draft, text, saving, changedOnDisk })) return;
    const timer = setTimeout(() => {
      const content = draft as string;
      setSaving(true);
      void (async () => {
        try {
          const disk = await readFile(file.path, root, detachedDir).catch(() => null);
          const diskText = disk && disk.encoding === 'utf8' ? disk.data : null;
          if (diskText !== null && lastKnown.current !== null && diskText !== lastKnown.current) {
            setChangedOnDisk(true);
            return;
          }
          await writeWorkspaceFile(file.path, content, root);
          lastKnown.current = content;
          lastSaved.current = content;
          setText(content);
          void recordManualEdit(file.path, content);
        } catch (e) {
          toast.error(e);
        } finally {
          setSaving(false);
        }
      })();
    }, AUTOSAVE_MS);
    return () => clearTimeout(timer);
  }, [autosaveMode, draft, text, saving, changedOnDisk, file.path, root, detachedDir]);

  // The periodic disk check of start-editing mode.
  useEffect(() => {
    if (!autosaveMode || !desktop || loading) return;
    const timer = setInterval(() => {
      void readFile(file.path, root, detachedDir).then(
        (read) => {
          if (!read || read.encoding !== 'utf8') return;
          if (diskChanged(read.data, lastSaved.current, text)) setChangedOnDisk(true);
        },
        () => {},
      );
    }, DISK_CHECK_MS);
    return () => clearInterval(timer);
  }, [autosaveMode, desktop, loading, file.path, root, detachedDir, text]);

  const dropDraft = useCallback(() => {
    setDraft(null);
    setDocumentTick((n) => n + 1);
  }, []);

  const reload = useCallback(() => {
    setChangedOnDisk(false);
    dropDraft();
    setReloadTick((n) => n + 1);
  }, [dropDraft]);

  // The key reaches the save both from inside an editor and from the pane around it, in
  // the same tick, before the saving flag has rendered: the ref lets only the first write.
  const saveRunning = useRef(false);
  const save = useCallback(async () => {
    if (draft === null || draft === text || saving || saveRunning.current) return;
    saveRunning.current = true;
    setSaving(true);
    try {
      await writeWorkspaceFile(file.path, draft, root);
      lastKnown.current = draft;
      lastSaved.current = draft;
      setText(draft);
      if (!autosaveMode) setDraft(null);
      void recordManualEdit(file.path, draft);
    } catch (e) {
      toast.error(e);
    } finally {
      saveRunning.current = false;
      setSaving(false);
    }
  }, [draft, text, saving, file.path, root, autosaveMode]);

  // An editor's report of the file's own text starts no draft: the editors report the text
  // handed to them after a discard or a reload as a change, and that is no edit.
  const change = (next: string) => setDraft((current) => (current === null && next === text ? null : next));

  // Scroll position per file, restored when the same file is shown again.
  const scrollKey = `${historyShown ? 'history' : 'file'}:${file.path}`;
  useEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    body.scrollTop = recallScroll(scrollKey);
  }, [scrollKey, loading]);

  const editContext = { desktop, detached, archived: !!props.archived, hasText, historyShown };
  const editable = canEdit(editContext);
  // The editor's language stays the same whether it shows the draft or the file's text, so
  // the first keystroke, which starts the draft, keeps the editor it was typed into.
  const sourceLanguage = kind === 'markdown' ? 'markdown' : kind === 'html' ? 'html' : (file.language ?? extensionOf(file.filename));
  const title = props.titleOverride ?? (kind === 'markdown' ? file.filename : file.path);
  const switchable = kind === 'html' || kind === 'markdown' || kind === 'molecule' || kind === 'genome';
  const historySource = props.history === undefined ? { path: file.path } : props.history;
  const showHistory = historySource !== null && !props.archived;

  async function openInWindow() {
    try {
      let folder = workspaceDir ?? null;
      if (!folder) folder = await absolutePath('.', root ?? 'workspace').catch(() => null);
      if (!folder) throw new Error(t('viewer.invalid'));
      await openViewerWindow(folder, file.path, props.titleOverride ?? file.filename);
    } catch (e) {
      toast.error(e);
    }
  }

  async function download() {
    const address = await fileUrl(file.path, root ?? null, workspaceDir ?? null);
    if (address) window.open(address, '_blank', 'noopener');
  }

  async function exportOrOpen() {
    if (hostCaps.web) return download();
    if (managed === false) {
      try {
        await openExternally(file.path, root ?? 'workspace', detachedDir ?? workspaceDir);
      } catch (e) {
        toast.error(e);
      }
    } else {
      await exportLibraryItemWithToast(file.path, root ?? 'workspace', detachedDir ?? workspaceDir ?? '');
    }
  }

  const stateDot = saving ? t('filePreview.saving') : dirty ? t('filePreview.unsaved') : t('filePreview.saved');
  const previewLabel = markdownDocument ? t('filePreview.document') : t('filePreview.preview');
  const codeLabel = markdownDocument ? t('filePreview.source') : t('filePreview.code');

  const header = (
    <header className={`fv-header${props.compactHeader ? ' compact' : ''}`}>
      <span className="fv-title" title={file.path} draggable={!!props.onTitleDragStart} onDragStart={props.onTitleDragStart}>
        {title}
      </span>
      {!props.startEditing && file.artifact !== undefined ? (
        <span className="fv-badge">
          {t(`filePreview.artifactKind.${file.artifact && isArtifactKind(file.artifact) ? file.artifact : artifactKind(file.filename)}`)}
        </span>
      ) : null}
      {switchable ? (
        <span className="fv-switch" role="group">
          <button type="button" aria-pressed={view === 'preview'} onClick={() => setView('preview')}>
            {previewLabel}
          </button>
          <button type="button" aria-pressed={view === 'code'} onClick={() => setView('code')}>
            {codeLabel}
          </button>
        </span>
      ) : null}
      <span className="fv-spacer" />
      {autosaveMode && draft !== null ? (
        <span className="fv-state" data-state={saving ? 'saving' : dirty ? 'unsaved' : 'saved'}>
          {stateDot}
        </span>
      ) : null}
      {changedOnDisk ? (
        <button type="button" className="fv-changed" title={t('filePreview.changedOnDiskHint')} onClick={reload}>
          {t('filePreview.changedOnDisk')}
        </button>
      ) : null}
      {editable && !autosaveMode && draft === null ? (
        <button
          type="button"
          onClick={() => {
            setDraft(text);
            setView('code');
          }}
        >
          {t('filePreview.edit')}
        </button>
      ) : null}
      {!autosaveMode && draft !== null ? (
        <>
          <button type="button" className="primary" disabled={!dirty || saving} onClick={() => void save()}>
            {t('filePreview.save')}
          </button>
          <button type="button" onClick={dropDraft}>
            {dirty ? t('filePreview.discard') : t('filePreview.done')}
          </button>
        </>
      ) : null}
      {showHistory ? (
        <button type="button" aria-pressed={historyShown} title={t('filePreview.historyTitle')} onClick={() => setHistoryShown((h) => !h)}>
          {t('filePreview.history')}
        </button>
      ) : null}
      {managed === true && desktop ? (
        <button type="button" onClick={() => void exportOrOpen()}>
          {t('filePreview.export')}
        </button>
      ) : null}
      {desktop && !detached ? (
        <button type="button" title={t('filePreview.openWindowHint')} onClick={() => void openInWindow()}>
          {t('filePreview.openWindow')}
        </button>
      ) : null}
      {hostCaps.web ? (
        <button type="button" onClick={() => void download()}>
          {t('filePreview.download')}
        </button>
      ) : null}
      {props.extraControls}
      {props.onClose || detached ? (
        <button
          type="button"
          className="icon-button"
          aria-label={detached ? t('filePreview.closeViewer') : t('filePreview.closeInspector')}
          title={detached ? t('filePreview.closeViewer') : t('filePreview.closeInspector')}
          onClick={() => (props.onClose ? props.onClose() : void closeThisWindow())}
        >
          ✕
        </button>
      ) : null}
    </header>
  );

  let body: ReactNode;
  if (waiting) {
    body = <p className="muted fv-note">{t('filePreview.waiting', { filename: file.filename })}</p>;
  } else if (historyShown && historySource) {
    body = <HistoryPanel workspace={historySource.workspace ?? null} path={historySource.path} />;
  } else if (loading) {
    body = <p className="muted fv-note">{t('filePreview.loading')}</p>;
  } else if (error && isTooLarge(error) && !detached) {
    body = (
      <TooLargePanel
        filename={file.filename}
        path={file.path}
        root={root ?? null}
        managed={managed === true}
        locale={i18n.language}
        onOpen={() => void exportOrOpen()}
      />
    );
  } else if (error) {
    body = <p className="fv-note">{error}</p>;
  } else {
    body = <Suspense fallback={<p className="muted fv-note">{t('filePreview.loading')}</p>}>{renderBody()}</Suspense>;
  }

  // A linked note opens in a viewer window of its own, beside this one, from the folder of
  // the note's scope root.
  async function openNote(note: string) {
    const place = noteFolder({ detachedDir: detachedDir ?? null, root, owner: workspaceDir ?? null, active: activeWorkspace });
    if (!place) return;
    try {
      const folder = 'folder' in place ? place.folder : await absolutePath('.', place.root);
      await openFileWindow(folder, note);
    } catch (e) {
      toast.error(e);
    }
  }

  // The code editor over the draft. Where the pane may edit, a view that shows the editor
  // without a draft (the markdown source, the code view of html, molecules and genome
  // tracks) starts one with the first change.
  function editor(readOnly = false) {
    return (
      <div
        className="fv-editor"
        onKeyDown={(e) => {
          if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === 's') {
            e.preventDefault();
            void save();
          }
        }}
      >
        <V.CodeEditor path={file.path} text={draft ?? text} language={sourceLanguage} readOnly={readOnly} onChange={change} onSave={() => void save()} />
      </div>
    );
  }

  function renderBody(): ReactNode {
    const input: V.ViewerInput = {
      path: file.path,
      filename: file.filename,
      text: hasText ? text : undefined,
      bytes: bytes ?? undefined,
      previewUrl: url,
      root,
      workspaceDir: workspaceDir ?? null,
      detachedDir: detachedDir ?? null,
    };
    const editing = draft !== null && !(kind === 'markdown' && markdownDocument && view === 'preview');
    if (editing) return editor();
    const desktopOnly = <p className="muted fv-note">{t('filePreview.desktopOnly')}</p>;
    const sourceOnly = <p className="muted fv-note">{t('filePreview.sourceDesktopOnly')}</p>;
    const sourceView = (): ReactNode => {
      switch (codeViewBody(kind, editContext)) {
        case 'editor':
          return editor();
        case 'sourceMissing':
          return sourceOnly;
        default:
          return <V.CodeView text={text} language={kind === 'html' ? 'html' : file.language} />;
      }
    };
    switch (kind) {
      case 'docx':
        return bytes ? <V.DocxViewer {...input} /> : desktopOnly;
      case 'xlsx':
        return bytes ? <V.XlsxViewer {...input} /> : desktopOnly;
      case 'pptx':
        return bytes ? <V.PptxViewer {...input} /> : desktopOnly;
      case 'mesh':
        return bytes ? <V.MeshViewer {...input} /> : desktopOnly;
      case 'fits':
        return bytes ? <V.FitsViewer {...input} /> : desktopOnly;
      case 'dos':
        return bytes ? <V.DosViewer {...input} /> : desktopOnly;
      case 'bands':
        return bytes ? <V.BandsViewer {...input} /> : desktopOnly;
      case 'qcode':
        return hasText ? <V.QcodeViewer {...input} /> : desktopOnly;
      case 'anomaly':
        return hasText ? <V.AnomalyViewer {...input} /> : desktopOnly;
      case 'phase':
        return hasText ? <V.PhaseViewer {...input} /> : desktopOnly;
      case 'molecule':
      case 'genome':
        if (view === 'code') return sourceView();
        return kind === 'molecule' ? <V.MoleculeViewer {...input} /> : <V.GenomeViewer {...input} />;
      case 'markdown':
        switch (markdownBody({ view, desktop: markdownDocument, hasText })) {
          case 'sourceEditor':
            return editor(!editable);
          case 'sourceMissing':
            return sourceOnly;
          case 'documentEditor':
            // The rendered page stands in while the editor's code loads.
            return (
              <Suspense fallback={<V.MarkdownPage {...input} />}>
                <V.MarkdownDocumentEditor
                  key={documentTick}
                  path={file.path}
                  text={draft ?? text}
                  language="markdown"
                  readOnly={!editable}
                  root={root}
                  detachedDir={detachedDir ?? null}
                  onChange={change}
                  onSave={() => void save()}
                  onEditInSource={editable ? () => setView('code') : undefined}
                  onOpenNote={(note) => void openNote(note)}
                />
              </Suspense>
            );
          default:
            return <V.MarkdownPage {...input} />;
        }
      case 'html':
        if (view === 'code') return sourceView();
        return <HtmlFrame url={url} text={hasText ? text : null} title={t('filePreview.htmlTitle')} />;
      case 'pdf':
        return url ? <PdfView url={url} title={t('filePreview.pdfTitle')} /> : desktopOnly;
      case 'image':
        return url ? <img className="fv-image" src={url} alt={file.filename} /> : desktopOnly;
      case 'video':
        return url ? <video className="fv-video" src={url} controls /> : desktopOnly;
      case 'table':
        return <V.TableViewer {...input} />;
      default:
        return <V.CodeView text={text} language={file.language} />;
    }
  }

  return (
    <section className={`file-viewer${props.embedded ? ' embedded' : ''}`} data-kind={kind} data-path={file.path} aria-label={file.filename}>
      {header}
      {props.collapsed ? null : (
        <div className="fv-body" ref={bodyRef} onScroll={(e) => rememberScroll(scrollKey, e.currentTarget.scrollTop)}>
          {body}
        </div>
      )}
    </section>
  );
}

// The sandbox is exactly "allow-scripts": the framed page runs in an opaque origin and
// can neither reach the application's page, navigate it, open windows, submit forms nor
// show modals. The text form is used only when no preview address exists.
function HtmlFrame({ url, text, title }: { url: string | null; text: string | null; title: string }) {
  if (url) return <iframe className="fv-frame" title={title} sandbox="allow-scripts" src={url} />;
  return <iframe className="fv-frame" title={title} sandbox="allow-scripts" srcDoc={text ?? ''} />;
}

async function recordManualEdit(path: string, content: string): Promise<void> {
  try {
    await recordProvenance({
      path,
      tool: 'manual-edit',
      content,
      diff: null,
      log: 'manual-edit',
      sessionId: null,
      model: null,
      directory: null,
    });
  } catch (e) {
    void logDebug(`provenance FAILED for ${path}: ${errorText(e)}`);
  }
}
