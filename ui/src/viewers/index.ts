// The viewers and editors the file viewer pane hosts. Each is loaded lazily so that its
// libraries (molecule and model renderers, office previewers, the code editors) land in
// their own chunks and the main bundle does not grow; the pane wraps them in Suspense.
import { lazy, type LazyExoticComponent } from 'react';
import type { JSX } from 'react';

import type { EditorInput, ViewerInput } from './types';

export type { EditorInput, ViewerInput } from './types';

type Viewer = LazyExoticComponent<(p: ViewerInput) => JSX.Element>;
type Editor = LazyExoticComponent<(p: EditorInput) => JSX.Element>;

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
export const MarkdownDocumentEditor: Editor = lazy(() => import('./markdown/MarkdownDocumentEditor'));
export const CodeEditor: Editor = lazy(() => import('./code/CodeEditor'));
export const LightEditor: Editor = lazy(() => import('./code/LightEditor'));
export const CodeView: LazyExoticComponent<(p: { text: string; language?: string }) => JSX.Element> = lazy(
  () => import('./code/CodeView'),
);
