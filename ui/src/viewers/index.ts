// The viewers and editors the file viewer pane hosts. Each is loaded lazily so that its
// libraries (molecule and model renderers, office previewers, the code editors) land in
// their own chunks and the main bundle does not grow; the pane wraps them in Suspense.
import { lazy, type LazyExoticComponent } from 'react';
import type { JSX } from 'react';

import type { CodeEditorProps } from './code/CodeEditor';
import type { LightEditorProps } from './code/LightEditor';
import type { MarkdownDocumentProps } from './markdown/MarkdownDocumentEditor';
import type { ViewerInput } from './types';

export type { EditorInput, ViewerInput } from './types';
export type { CodeEditorProps, EditorHandle } from './code/CodeEditor';
export type { LightEditorProps } from './code/LightEditor';
export type { MarkdownDocumentProps } from './markdown/MarkdownDocumentEditor';
export type { BlockReason } from './markdown/check';

type Viewer = LazyExoticComponent<(p: ViewerInput) => JSX.Element>;

export const TableViewer: Viewer = lazy(() => import('./TableViewer'));
export const MoleculeViewer: Viewer = lazy(() => import('./MoleculeViewer'));
export const GenomeViewer: Viewer = lazy(() => import('./GenomeViewer'));
export const MeshViewer: Viewer = lazy(() => import('./MeshViewer'));
export const FitsViewer: Viewer = lazy(() => import('./FitsViewer'));
export const DosViewer: Viewer = lazy(() => import('./DosViewer'));
export const BandsViewer: Viewer = lazy(() => import('./BandsViewer'));
export const QcodeViewer: Viewer = lazy(() => import('./QcodeViewer'));
export const AnomalyViewer: Viewer = lazy(() => import('./AnomalyViewer'));
export const PhaseViewer: Viewer = lazy(() => import('./PhaseViewer'));
export const DocxViewer: Viewer = lazy(() => import('./office/DocxViewer'));
export const XlsxViewer: Viewer = lazy(() => import('./office/XlsxViewer'));
export const PptxViewer: Viewer = lazy(() => import('./office/PptxViewer'));
export const MarkdownPage: Viewer = lazy(() => import('./markdown/MarkdownPage'));
// The editors take the contract's props plus optional ones of their own (banners, save key,
// the editor handle); a caller that passes only the contract's props is still right.
export const MarkdownDocumentEditor: LazyExoticComponent<(p: MarkdownDocumentProps) => JSX.Element> = lazy(() => import('./markdown/MarkdownDocumentEditor'));
export const CodeEditor: LazyExoticComponent<(p: CodeEditorProps) => JSX.Element> = lazy(() => import('./code/CodeEditor'));
export const LightEditor: LazyExoticComponent<(p: LightEditorProps) => JSX.Element> = lazy(() => import('./code/LightEditor'));
export const CodeView: LazyExoticComponent<(p: { text: string; language?: string }) => JSX.Element> = lazy(() => import('./code/CodeView'));
