// The thread of a conversation: its blocks grouped into turns, the work of each answered
// turn folded behind "Took …", tool calls grouped, and the other block kinds. It never
// talks to an agent: every action goes out through the handlers the pane gives.
import { Fragment, memo, useMemo, useRef, useState, type ReactNode } from 'react';
import { Pulse } from '../../base/motion';
import { useTexts } from '../../i18n';
import type { Block, Finding } from '../../agents/conversation/thread';
import { ArtifactBlock, type ArtifactLike } from './ArtifactBlock';
import type { RemoteAttachments } from './Attachments';
import { FigureBlock, type FigureCommentHandler, type FigureFields } from './FigureBlock';
import { RepairBlock, type RepairFields } from './RepairBlock';
import { ReviewerBlock } from './ReviewerBlock';
import { TableBlock, type TableFields } from './TableBlock';
import { uncheckedCitations } from './literature';
import { AgentMessage, UserMessage, type UserHandlers } from './Messages';
import type { ReplyContext } from './ReplyFiles';
import { ExhaustiveCard, SweepCard } from './SweepCards';
import { placeRuns, replyFacts, speakerLines, speakerOf, type WorkflowRunCard } from './turnFacts';
import { SpeakerLabel, SpeakerLine, WorkflowRuns } from './TurnExtras';
import { StandaloneCall, ToolGroup } from './ToolCalls';
import { useTurnWindow } from './turnWindow';
import {
  buildTurns,
  formatDuration,
  groupRows,
  prepareBlocks,
  reuseTurns,
  segmentDuration,
  turnFolds,
  type AgentBlock,
  type Row,
  type ToolBlock,
  type Turn,
  type UserBlock,
} from './turns';
import { labAnswered } from '../../galaxy/viewLogic';

export interface ThreadHandlers extends UserHandlers {
  onOpenSubagent?: (childId: string) => void;
  // A lab answer's galaxy: the question's message id and text.
  onOpenGalaxy?: (messageId: string, text: string) => void;
  onStall?: (key: string, action: 'keep-waiting' | 'stop') => void;
  onRetryHistory?: () => void;
  onOpenArtifact?: (block: Block) => void;
  onOpenWorkflowRun?: (run: WorkflowRunCard) => void;
  onRecheckReview?: (open: Finding[]) => void;
  onFigureComment?: FigureCommentHandler;
  // The help assistant's actions are drawn by the pane, which knows the application's pages.
  renderHelpAction?: (block: Block) => ReactNode;
  // The agent builder's file-based proposal card, drawn by the pane, which knows the folder.
  renderBuilderProposal?: (block: Block) => ReactNode;
}

export interface ThreadProps {
  blocks: readonly Block[];
  streaming: boolean;
  desktop: boolean;
  baseDir?: string | null;
  hiddenTools?: ReadonlySet<string>;
  handlers: ThreadHandlers;
  // Main conversation panes name the agent above each answer.
  showSpeakers?: boolean;
  // Workflow runs started from this conversation, drawn between its turns.
  workflowRuns?: readonly WorkflowRunCard[];
  // For a conversation kept on another computer (web client): its attached files there.
  remoteFiles?: RemoteAttachments;
  // A background review runs: the reviewer cards cannot start a re-check meanwhile.
  reviewBusy?: boolean;
  // Every turn is drawn even in a long thread (the find bar searches the drawn text).
  whole?: boolean;
}

type Loose = Turn['answer'][number];

// What a turn's drawing needs besides its blocks; kept as one object that changes only when
// one of these does, so a streamed block does not redraw every earlier turn.
type TurnEnv = Pick<ThreadProps, 'streaming' | 'desktop' | 'baseDir' | 'handlers' | 'showSpeakers' | 'remoteFiles' | 'reviewBusy'>;

function OtherBlock({
  block,
  handlers,
  desktop,
  baseDir,
  reviewBusy,
}: {
  block: Loose;
  handlers: ThreadHandlers;
  desktop: boolean;
  baseDir?: string | null;
  reviewBusy?: boolean;
}) {
  const { t } = useTexts('session');
  const [open, setOpen] = useState(false);
  const b = block as Record<string, unknown> & { kind: string };
  switch (b.kind) {
    case 'status-line': {
      const tone = String(b.tone ?? 'done');
      // The desktop shows the end of a turn by the resting status line instead.
      if (tone === 'done' && desktop) return null;
      const stall = b.stall as { key: string } | undefined;
      return (
        <div className={`lc-status-line lc-tone-${tone}`} data-tone={tone} role={tone === 'error' ? 'status' : undefined}>
          {b.divider ? <hr /> : null}
          <span>{String(b.text ?? '')}</span>
          {stall && handlers.onStall && (
            <>
              <button type="button" onClick={() => handlers.onStall?.(stall.key, 'keep-waiting')}>
                {t('lc.stall.keep')}
              </button>
              <button type="button" onClick={() => handlers.onStall?.(stall.key, 'stop')}>
                {t('lc.stall.stop')}
              </button>
            </>
          )}
          {b.retry && handlers.onRetryHistory ? (
            <button type="button" onClick={handlers.onRetryHistory}>
              {t('lc.retry')}
            </button>
          ) : null}
        </div>
      );
    }
    case 'compaction':
      return (
        <div className="lc-compaction">
          <button type="button" className="lc-pill" aria-expanded={open} onClick={() => setOpen(!open)}>
            {t('lc.compaction.pill')}
          </button>
          {open && (
            <div className="lc-explain">
              <p>{b.auto ? t('lc.compaction.auto') : t('lc.compaction.manual')}</p>
              {b.overflow ? <p>{t('lc.compaction.overflow')}</p> : null}
              <p>{t('lc.compaction.when', { time: new Date(Number(b.at)).toLocaleString() })}</p>
              <p>{t('lc.compaction.kept')}</p>
            </div>
          )}
        </div>
      );
    case 'step-summary': {
      const details = Array.isArray(b.details) ? (b.details as string[]) : [];
      return (
        <div className="lc-step-summary">
          <button type="button" onClick={() => details.length && setOpen(!open)}>
            {String(b.summary ?? '')} · {t('lc.steps', { count: Number(b.steps ?? 0) })}
          </button>
          {open && (
            <ul>
              {details.map((d, i) => (
                <li key={i}>{d}</li>
              ))}
            </ul>
          )}
        </div>
      );
    }
    case 'history-repair':
      return <RepairBlock block={b as RepairFields} onRevert={handlers.onRevert} />;
    case 'reviewer':
      return (
        <ReviewerBlock
          findings={(b.findings as Finding[]) ?? []}
          note={typeof b.note === 'string' ? b.note : undefined}
          onRecheck={handlers.onRecheckReview}
          busy={reviewBusy}
        />
      );
    case 'artifact':
      return <ArtifactBlock block={block as ArtifactLike} workspaceDir={baseDir} onOpen={handlers.onOpenArtifact} />;
    case 'exhaustiveRun':
      return <SweepCard block={block as { messageId: string; sweepId?: string; error?: string }} />;
    case 'exhaustive':
      return <ExhaustiveCard block={block as Extract<Block, { kind: 'exhaustive' }>} baseDir={baseDir} />;
    case 'figure':
      return <FigureBlock block={b as FigureFields} onComment={handlers.onFigureComment} />;
    case 'table':
      return <TableBlock block={b as TableFields} />;
    case 'helpAction':
      return <>{handlers.renderHelpAction?.(block as Block) ?? null}</>;
    case 'builderProposal':
      // A form draft belongs to a live editor and is never drawn in a thread.
      return b.draft ? null : <>{handlers.renderBuilderProposal?.(block as Block) ?? null}</>;
    case 'connectorProposal':
      return null;
    case 'running-jobs':
      return (
        <div className="lc-card">
          <strong>{String(b.title ?? '')}</strong>
          {((b.jobs as { label: string; elapsed: string }[]) ?? []).map((j, i) => (
            <div key={i}>
              <Pulse /> {j.label} {j.elapsed}
            </div>
          ))}
        </div>
      );
    default:
      return null;
  }
}

function Rows({ rows, last, props, reply }: { rows: Row[]; last: Loose | undefined; props: TurnEnv; reply?: ReplyContext }) {
  return (
    <>
      {rows.map((row, i) => {
        if (row.kind === 'group') return <ToolGroup key={i} calls={row.calls} onOpenSubagent={props.handlers.onOpenSubagent} />;
        const b = row.block;
        if (b.kind === 'agent') {
          return (
            <AgentMessage
              key={i}
              block={b as AgentBlock}
              streaming={props.streaming && b === last}
              desktop={props.desktop}
              baseDir={props.baseDir}
              reply={reply}
            />
          );
        }
        if (b.kind === 'tool-call') return <StandaloneCall key={i} call={b as ToolBlock} onOpenSubagent={props.handlers.onOpenSubagent} />;
        return <OtherBlock key={i} block={b} handlers={props.handlers} desktop={props.desktop} baseDir={props.baseDir} reviewBusy={props.reviewBusy} />;
      })}
    </>
  );
}

function Folded({ blocks, children }: { blocks: Loose[]; children: ReactNode }) {
  const { t } = useTexts('session');
  const [open, setOpen] = useState(false);
  const duration = segmentDuration(blocks);
  return (
    <div className="lc-fold" data-open={open}>
      <button type="button" className="lc-fold-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {duration === null ? t('lc.worked') : t('lc.took', { duration: formatDuration(duration, t) })}
      </button>
      <hr className="lc-fold-rule" />
      {open && <div className="lc-fold-body">{children}</div>}
    </div>
  );
}

function Answer({ turn, last, props }: { turn: Turn; last: Loose | undefined; props: TurnEnv }) {
  const { t } = useTexts('session');
  const [show, setShow] = useState(false);
  const missing = useMemo(() => uncheckedCitations(turn), [turn]);
  const rows = useMemo(() => groupRows(turn.answer), [turn.answer]);
  const facts = useMemo(() => replyFacts(turn), [turn]);
  const folder = props.baseDir ?? null;
  const onOpen = props.handlers.onOpenArtifact;
  const reply = useMemo<ReplyContext>(() => ({ folder, ...facts, onOpen }), [folder, facts, onOpen]);
  if (missing.length > 0 && !show) {
    return (
      <div className="lc-card lc-citation-warning" role="alert">
        <p>{t('lc.citation', { ids: missing.join(', ') })}</p>
        <button type="button" onClick={() => setShow(true)}>
          {t('lc.citationShow')}
        </button>
      </div>
    );
  }
  return (
    <>
      {props.showSpeakers && <SpeakerLabel agent={speakerOf(turn)} />}
      <Rows rows={rows} last={last} props={props} reply={reply} />
    </>
  );
}

function OpenGalaxy({ lead, onOpen }: { lead: UserBlock; onOpen: (messageId: string, text: string) => void }) {
  const { t } = useTexts('pages');
  return (
    <button type="button" className="lc-pill lc-open-galaxy" onClick={() => onOpen(lead.messageID!, lead.text)}>
      {t('galaxy.view.openVevevo')}
    </button>
  );
}

const TurnView = memo(function TurnView({ turn, last, props }: { turn: Turn; last: Loose | undefined; props: TurnEnv }) {
  const folds = turnFolds(turn);
  // The same object while the reply grows, so the sent message is not drawn again with it.
  const folder = props.baseDir ?? null;
  const onOpen = props.handlers.onOpenArtifact;
  const attach = useMemo(() => ({ folder, remote: props.remoteFiles, onOpen }), [folder, props.remoteFiles, onOpen]);
  return (
    <div className="lc-turn" data-turn={turn.index}>
      {turn.lead && <UserMessage block={turn.lead} handlers={props.handlers} attach={attach} />}
      {turn.segments.map((segment, i) => {
        const rows = <Rows rows={groupRows(segment.blocks)} last={last} props={props} />;
        return folds && segment.foldable ? (
          <Folded key={i} blocks={segment.blocks}>
            {rows}
          </Folded>
        ) : (
          <div key={i}>{rows}</div>
        );
      })}
      {turn.answer.length > 0 && <Answer turn={turn} last={last} props={props} />}
      {props.handlers.onOpenGalaxy &&
        turn.lead?.messageID &&
        labAnswered(turn.lead, [...turn.segments.flatMap((s) => s.blocks), ...turn.answer] as Block[]) && (
          <OpenGalaxy lead={turn.lead} onOpen={props.handlers.onOpenGalaxy} />
        )}
    </div>
  );
});

// The window keeps the reader's place itself when slots above change height; the browser's
// own scroll anchoring would move the thread a second time.
const SLOT = { overflowAnchor: 'none' } as const;

// A turn not drawn: an empty slot of the turn's height. Scrolling a long thread draws it again
// at every frame, and thousands of them must cost nothing when their height stays the same.
const EmptySlot = memo(function EmptySlot({ turn, height }: { turn: number; height: number }) {
  return <div className="lc-turn-slot" data-turn={turn} style={{ ...SLOT, height }} />;
});

export function Thread(props: ThreadProps) {
  const prepared = useMemo(() => prepareBlocks(props.blocks, props.hiddenTools), [props.blocks, props.hiddenTools]);
  const drawn = useRef<Turn[]>([]);
  const turns = useMemo(() => (drawn.current = reuseTurns(drawn.current, buildTurns(prepared))), [prepared]);
  const last = prepared[prepared.length - 1];
  const { streaming, desktop, baseDir, handlers, showSpeakers, remoteFiles, workflowRuns, reviewBusy } = props;
  const env = useMemo<TurnEnv>(
    () => ({ streaming, desktop, baseDir, handlers, showSpeakers, remoteFiles, reviewBusy }),
    [streaming, desktop, baseDir, handlers, showSpeakers, remoteFiles, reviewBusy],
  );
  const lines = useMemo(() => (showSpeakers ? speakerLines(turns) : []), [turns, showSpeakers]);
  const runs = useMemo(() => (workflowRuns?.length ? placeRuns(turns, workflowRuns) : null), [turns, workflowRuns]);
  const runsAt = (i: number) => {
    const here = runs?.get(i);
    return here ? <WorkflowRuns key={`runs-${i}`} runs={here} onOpen={handlers.onOpenWorkflowRun} /> : null;
  };
  const list = useRef<HTMLDivElement>(null);
  const { range, slotHeight } = useTurnWindow(list, turns.length, !!props.whole);
  const drawTurn = (turn: Turn, i: number) => {
    const line = lines[i];
    return (
      <>
        {runsAt(i)}
        {line && <SpeakerLine line={line} />}
        {/* The last block always lies in the last turn: only that turn needs it. */}
        <TurnView turn={turn} last={i === turns.length - 1 ? last : undefined} props={env} />
      </>
    );
  };
  if (range) {
    // A long thread: one slot per turn, drawn near the visible part and empty elsewhere.
    return (
      <div className="lc-thread lc-thread-windowed" role="log" ref={list}>
        {turns.map((turn, i) =>
          (i >= range.start && i < range.end) || i === turns.length - 1 ? (
            <div key={turn.index} className="lc-turn-slot" style={SLOT}>
              {drawTurn(turn, i)}
            </div>
          ) : (
            <EmptySlot key={turn.index} turn={turn.index} height={slotHeight(i)} />
          ),
        )}
        {runsAt(turns.length)}
      </div>
    );
  }
  return (
    <div className="lc-thread" role="log" ref={list}>
      {turns.map((turn, i) => (
        <Fragment key={turn.index}>{drawTurn(turn, i)}</Fragment>
      ))}
      {runsAt(turns.length)}
    </div>
  );
}
