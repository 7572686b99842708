// A pane of the layout showing a document a conversation presented: the file viewer pane
// for the file, read in the conversation's folder, with the pane's maximise or restore
// button among its controls; closing the viewer closes the pane.
import { useTranslation } from '../../i18n';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { FileViewerPane } from '../../files/FileViewerPane';
import { defaultLanguage } from '../../files/kinds';
import { useLayoutStore } from './layoutStore';
import type { LeafNode } from './tree';

export function ArtifactPane({ leaf, zoomed }: { leaf: LeafNode; zoomed: boolean }) {
  const { t } = useTranslation('session');
  const folder = useRuntimeStore((s) => s.sessions.find((x) => x.id === leaf.sessionId)?.directory ?? null);
  const artifact = leaf.artifact;
  if (!artifact) return null;
  const label = zoomed ? t('layout.restore') : t('layout.maximize');
  const title = artifact.presentation?.title || artifact.filename;
  return (
    <div className="artifact-pane" data-artifact-path={artifact.path}>
      <FileViewerPane
        file={{ path: artifact.path, filename: artifact.filename, artifact: artifact.artifact, language: defaultLanguage(artifact.filename) }}
        workspaceDir={folder}
        titleOverride={title}
        compactHeader
        onClose={() => useLayoutStore.getState().closePane(leaf.id)}
        extraControls={
          <button type="button" className="icon-button" aria-label={label} title={label} onClick={() => useLayoutStore.getState().toggleZoom(leaf.id)}>
            {zoomed ? '⤡' : '⤢'}
          </button>
        }
      />
    </div>
  );
}
