// Stand-in for the viewers module until its owner lands: every viewer shows the file's
// text plainly and every editor is a plain text area, with the final names and props.
import { createElement, lazy, type JSX, type LazyExoticComponent } from 'react';

export interface ViewerInput {
  path: string;
  filename: string;
  text?: string;
  bytes?: Uint8Array;
  previewUrl?: string | null;
  root?: 'base' | 'home';
  workspaceDir?: string | null;
  detachedDir?: string | null;
}

export interface EditorInput {
  path: string;
  text: string;
  language?: string;
  onChange: (text: string) => void;
  readOnly?: boolean;
}

type Viewer = LazyExoticComponent<(p: ViewerInput) => JSX.Element>;
type Editor = LazyExoticComponent<(p: EditorInput) => JSX.Element>;

const plain = (p: { text?: string }) => createElement('pre', { className: 'viewer-plain' }, p.text ?? '');
const area = (p: EditorInput) =>
  createElement('textarea', {
    className: 'viewer-plain-editor',
    value: p.text,
    readOnly: p.readOnly,
    spellCheck: false,
    onChange: (e: { target: { value: string } }) => p.onChange(e.target.value),
  });
const viewer = (): Viewer => lazy(async () => ({ default: plain }));
const editor = (): Editor => lazy(async () => ({ default: area }));

export const TableViewer = viewer();
export const MoleculeViewer = viewer();
export const GenomeViewer = viewer();
export const MeshViewer = viewer();
export const FitsViewer = viewer();
export const DosViewer = viewer();
export const BandsViewer = viewer();
export const QcodeViewer = viewer();
export const AnomalyViewer = viewer();
export const PhaseViewer = viewer();
export const DocxViewer = viewer();
export const XlsxViewer = viewer();
export const PptxViewer = viewer();
export const MarkdownPage = viewer();
export const MarkdownDocumentEditor = editor();
export const CodeEditor = editor();
export const LightEditor = editor();
export const CodeView: LazyExoticComponent<(p: { text: string; language?: string }) => JSX.Element> = lazy(
  async () => ({ default: plain }),
);
