// The one side panel a conversation pane shows: the document it opened, its folder's files,
// its runs, its subagents, its trajectory or the library. Which one wins is `shownSidePanel`; each close
// control clears only its own panel in the store.
import type { JSX } from 'react';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { NO_SIDE_PANEL, type PaneSideState } from '../../agents/conversation/sidePanels';
import { ArtifactInspector } from '../../files/ArtifactInspector';
import { FileBrowser } from '../../files/FileBrowser';
import { SessionFilesPane } from '../../files/SessionFilesPane';
import { SessionRunsPane } from '../../runs/SessionRunsPane';
import { SidePanel } from '../panels/SidePanel';
import { shownSidePanel, type SideKind } from './paneLogic';

export function usePaneSide(key: string): { state: PaneSideState; kind: SideKind | null } {
  const state = useRuntimeStore((s) => s.panes[key]) ?? NO_SIDE_PANEL;
  return { state, kind: shownSidePanel(state) };
}

export function PaneSide(props: {
  paneKey: string;
  sessionId: string | null;
  directory: string | null;
  state: PaneSideState;
  kind: SideKind;
  focusChild: string | null;
}): JSX.Element | null {
  const { paneKey, sessionId, directory, state, kind } = props;
  const store = useRuntimeStore.getState;
  let body: JSX.Element | null = null;
  if (kind === 'artifact' && state.artifact) {
    const a = state.artifact;
    body = <ArtifactInspector path={a.path} content={a.content} workspaceDir={directory} onClose={() => store().closeArtifact(paneKey)} />;
  } else if (kind === 'files' && sessionId && directory) {
    body = <SessionFilesPane sessionId={sessionId} directory={directory} onClose={() => store().setShowFiles(false, paneKey)} />;
  } else if (kind === 'runs' && sessionId) {
    body = <SessionRunsPane sessionId={sessionId} onClose={() => store().setShowRuns(false, paneKey)} />;
  } else if (kind === 'agents' && sessionId) {
    body = (
      <SidePanel
        sessionId={sessionId}
        panel={props.focusChild ? `subagents:${props.focusChild}` : 'subagents'}
        onClose={() => store().setShowAgents(false, paneKey)}
      />
    );
  } else if (kind === 'trajectory' && sessionId) {
    body = <SidePanel sessionId={sessionId} panel="trajectory" onClose={() => store().setShowTrajectory(false, paneKey)} />;
  } else if (kind === 'library') {
    // The library beside the conversation: the same browser as the Files screen, narrow.
    body = <FileBrowser narrow onClose={() => store().setShowLibrary(false, paneKey)} />;
  }
  if (!body) return null;
  return (
    <div className="lc-side" data-testid="pane-side" data-side={kind}>
      {body}
    </div>
  );
}
