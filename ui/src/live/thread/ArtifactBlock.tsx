// A document a conversation presented: a card that opens it, or, presented inline, the
// document itself under the reply with "Maximize", "Collapse" and "Expand". The preview is
// the file viewer pane's, so every kind of file looks as it does everywhere else.
import { memo, useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTexts, type KeysUnder } from '../../i18n';
import type { Block } from '../../agents/conversation/thread';
import { FileViewerPane } from '../../files/FileViewerPane';
import { defaultLanguage } from '../../files/kinds';
import './blocks.css';

export interface ArtifactLike {
  kind: 'artifact';
  path: string;
  filename: string;
  artifact: string;
  tool?: string;
  content?: string;
  language?: string;
  presentation?: { mode?: string; title?: string; requestId?: string };
}

const ICONS: Record<KeysUnder<'session:blocks.artifact.kind.'>, string> = {
  figure: '📈',
  script: '📜',
  report: '📄',
  table: '▦',
  notebook: '📓',
  model: '🧊',
  data: '🗂',
};
export const KINDS = Object.keys(ICONS) as (keyof typeof ICONS)[];

export const artifactIcon = (kind: string): string => ICONS[kind as keyof typeof ICONS] ?? ICONS.data;

// Inline presentation previews the document in the thread, except notebooks, which open
// in their own editor.
export const showsInline = (a: ArtifactLike): boolean => a.presentation?.mode === 'inline' && a.artifact !== 'notebook';

function InlinePreview({ artifact, workspaceDir }: { artifact: ArtifactLike; workspaceDir?: string | null }) {
  const { t } = useTexts('session');
  const [collapsed, setCollapsed] = useState(false);
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!maximized) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMaximized(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [maximized]);
  const file = {
    path: artifact.path,
    filename: artifact.filename,
    artifact: artifact.artifact,
    language: artifact.language ?? defaultLanguage(artifact.filename),
  };
  const title = artifact.presentation?.title || artifact.filename;
  const controls = (
    <>
      <button type="button" onClick={() => setMaximized(true)}>
        {t('blocks.artifact.maximize')}
      </button>
      <button type="button" aria-expanded={!collapsed} onClick={() => setCollapsed(!collapsed)}>
        {collapsed ? t('blocks.artifact.expand') : t('blocks.artifact.collapse')}
      </button>
    </>
  );
  return (
    <div className="bk-inline" data-collapsed={collapsed} data-artifact-path={artifact.path}>
      {collapsed ? (
        <div className="bk-row bk-inline-bar">
          <span>{title}</span>
          {controls}
        </div>
      ) : (
        <div className="bk-inline-body">
          {!maximized && <FileViewerPane file={file} workspaceDir={workspaceDir} embedded compactHeader titleOverride={title} extraControls={controls} />}
        </div>
      )}
      {maximized &&
        createPortal(
          <div className="bk-overlay" role="dialog" aria-label={title} onClick={(e) => e.target === e.currentTarget && setMaximized(false)}>
            <div className="bk-overlay-box">
              <FileViewerPane file={file} workspaceDir={workspaceDir} titleOverride={title} onClose={() => setMaximized(false)} />
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}

export const ArtifactBlock = memo(function ArtifactBlock({
  block,
  workspaceDir,
  onOpen,
}: {
  block: ArtifactLike;
  workspaceDir?: string | null;
  onOpen?: (block: Block) => void;
}) {
  const { t } = useTexts('session');
  if (showsInline(block)) return <InlinePreview artifact={block} workspaceDir={workspaceDir} />;
  const title = block.presentation?.title || block.filename;
  const kind = KINDS.find((k) => k === block.artifact) ?? 'data';
  return (
    <div className="lc-card bk-card bk-artifact" data-artifact-path={block.path}>
      <span className="bk-artifact-icon" aria-hidden="true">
        {artifactIcon(kind)}
      </span>
      <div className="bk-artifact-text">
        <strong title={title}>{title}</strong>
        {block.path !== title && (
          <span className="bk-muted" title={block.path}>
            {block.path}
          </span>
        )}
        <span className="bk-muted">
          {t(`blocks.artifact.kind.${kind}`)}
          {block.tool ? ` ${t('blocks.artifact.via', { tool: block.tool })}` : ''}
        </span>
      </div>
      {onOpen && (
        <button type="button" onClick={() => onOpen(block as unknown as Block)}>
          {t('lc.open')}
        </button>
      )}
    </div>
  );
});
