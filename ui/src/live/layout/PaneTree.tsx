// Drawing one screen's pane tree: splits as flex rows or columns with draggable one-pixel
// dividers, leaves as their pane (terminal, file content, artifact or conversation).
import { useRef, useState, type CSSProperties, type JSX } from 'react';
import { ContentPane } from '../../files/ContentPane';
import { ConversationPane } from '../conversation/ConversationPane';
import { ArtifactPane } from './ArtifactPane';
import { TerminalPane } from '../terminal/TerminalPane';
import { dividerSizes } from './drag';
import { useDragStore } from './dragStore';
import { useLayoutStore } from './layoutStore';
import { findLeaf, leaves, paneZoom, type Group, type LeafNode, type PaneNode, type SplitNode } from './tree';

interface Ctx {
  group: Group;
  paneCount: number;
  visible: boolean;
  interactive: boolean;
}

function Divider({ split, index, onLive }: { split: SplitNode; index: number; onLive(sizes: number[] | null): void }) {
  const start = (event: React.PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const box = (event.currentTarget.parentElement as HTMLElement).getBoundingClientRect();
    let sizes = split.sizes;
    const move = (e: PointerEvent) => {
      const fraction = split.dir === 'row' ? (e.clientX - box.left) / box.width : (e.clientY - box.top) / box.height;
      sizes = dividerSizes(split.sizes, index, fraction);
      onLive(sizes);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      onLive(null);
      if (sizes !== split.sizes) useLayoutStore.getState().setSplitSizes(split.id, sizes);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <div
      className={`pane-divider pane-divider-${split.dir}`}
      role="separator"
      aria-orientation={split.dir === 'row' ? 'vertical' : 'horizontal'}
      onPointerDown={start}
    />
  );
}

function SplitView({ node, ctx }: { node: SplitNode; ctx: Ctx }) {
  // While a divider is dragged the sizes follow the pointer here; the store gets them on release.
  const [live, setLive] = useState<number[] | null>(null);
  const sizes = live ?? node.sizes;
  const parts: JSX.Element[] = [];
  node.children.forEach((child, i) => {
    if (i > 0) parts.push(<Divider key={`d${child.id}`} split={node} index={i - 1} onLive={setLive} />);
    parts.push(
      <div key={child.id} className="pane-slot" style={{ flexGrow: sizes[i], flexBasis: 0 }}>
        <NodeView node={child} ctx={ctx} />
      </div>,
    );
  });
  return (
    <div className={`pane-split pane-split-${node.dir}`} data-split={node.id}>
      {parts}
    </div>
  );
}

function DropHint({ leafId }: { leafId: string }) {
  const over = useDragStore((s) => (s.overLeaf?.leafId === leafId ? s.overLeaf.edge : null));
  if (!over) return null;
  return <div className={`pane-drop-hint pane-drop-${over}`} aria-hidden="true" />;
}

function LeafView({ leaf, ctx }: { leaf: LeafNode; ctx: Ctx }) {
  const focused = ctx.group.focusedLeafId === leaf.id;
  const zoomed = ctx.group.zoomedLeafId === leaf.id;
  let body: JSX.Element;
  const content = leaf.content;
  if (content?.kind === 'terminal') {
    body = <TerminalPane leafId={leaf.id} content={content} focused={focused && ctx.visible} visible={ctx.visible} />;
  } else if (content) {
    body = <ContentPane leafId={leaf.id} content={content} />;
  } else if (leaf.artifact && leaf.sessionId) {
    body = <ArtifactPane leaf={leaf} zoomed={zoomed} />;
  } else {
    body = <ConversationPane leafId={leaf.id} sessionId={leaf.sessionId} focused={focused && ctx.visible} />;
  }
  const many = ctx.paneCount > 1 && !ctx.group.zoomedLeafId;
  const style = { '--pane-zoom': paneZoom(leaf, ctx.paneCount) } as CSSProperties;
  return (
    <div
      className={`pane-leaf ${many ? (focused ? 'focused' : 'unfocused') : ''}`}
      data-leaf={leaf.id}
      data-drop-leaf={leaf.id}
      data-testid="pane"
      style={style}
      onPointerDownCapture={() => {
        if (ctx.interactive && !focused) useLayoutStore.getState().focusLeaf(leaf.id);
      }}
    >
      {body}
      <DropHint leafId={leaf.id} />
    </div>
  );
}

function NodeView({ node, ctx }: { node: PaneNode; ctx: Ctx }) {
  return node.kind === 'leaf' ? <LeafView leaf={node} ctx={ctx} /> : <SplitView node={node} ctx={ctx} />;
}

// One screen. With a maximised pane only that pane is drawn, alone and focused; with
// `single` (narrow window, web client) only the focused pane is.
export function ScreenView({ group, visible, single }: { group: Group; visible: boolean; single: boolean }) {
  const root = useRef<HTMLDivElement>(null);
  if (!group.tree) return <div className="pane-screen pane-screen-empty" data-empty-screen="" />;
  const alone = group.zoomedLeafId
    ? findLeaf(group.tree, group.zoomedLeafId)
    : single
      ? (findLeaf(group.tree, group.focusedLeafId) ?? leaves(group.tree)[0])
      : null;
  const ctx: Ctx = { group, paneCount: leaves(group.tree).length, visible, interactive: visible };
  if (alone) {
    const focusedGroup = { ...group, focusedLeafId: alone.id };
    return (
      <div className="pane-screen" ref={root}>
        <LeafView leaf={alone} ctx={{ ...ctx, group: focusedGroup, paneCount: 1 }} />
      </div>
    );
  }
  return (
    <div className="pane-screen" ref={root}>
      <NodeView node={group.tree} ctx={ctx} />
    </div>
  );
}
