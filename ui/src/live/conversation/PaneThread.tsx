// The parts of a conversation pane that read the thread itself. A streamed reply changes the
// thread at every frame; only these parts follow it. The pane reads a few plain facts of the
// thread (whether it is loaded or empty, whether "Continue here" is offered, …), which stay
// the same while a reply streams, so the header, the composer, the pane controls and the
// cards of the dock are not drawn again at each frame of a reply.
import { memo, useEffect, useLayoutEffect, useMemo, useState, type JSX } from 'react';
import { Pulse, Spinner } from '../../base/motion';
import { useShallow } from 'zustand/react/shallow';
import { useTranslation } from '../../i18n';
import { useRuntimeStore, type RuntimeState } from '../../agents/runtimeStore';
import type { Block } from '../../agents/conversation/thread';
import { PointGalaxy } from '../../galaxy/PointGalaxy';
import { useSweepRead } from '../../galaxy/QuestionView';
import { highlighted, knowledgeBackground, newestLabQuestion } from '../../galaxy/viewLogic';
import { Thread, type ThreadProps } from '../thread/Thread';
import { formatDuration } from '../thread/turns';
import { useNow } from '../thread/useThrottled';
import { noteDrawing } from '../../base/motion';
import { notebookToOpen, offersContinue, runningCall } from './paneLogic';

const NO_BLOCKS: readonly Block[] = [];
const blocksOf = (s: RuntimeState, key: string): readonly Block[] => s.threads[key]?.blocks ?? NO_BLOCKS;

export interface ThreadFacts {
  loaded: boolean;
  empty: boolean;
  // A user message of the thread went to the agent builder.
  askedBuilder: boolean;
  // The thread shows a builder proposal that is not a form draft.
  builderProposed: boolean;
  continueOffered: boolean;
  // The knowledge galaxy is drawn behind the thread, for the newest lab question.
  background: boolean;
}

// Read at every change of the store, for every pane: the scans that may walk the whole thread
// run only when their answer is asked for (`scan`), which is never while a reply streams.
export function threadFacts(
  blocks: readonly Block[],
  loaded: boolean,
  needs: { scan: boolean; chat: boolean; working: boolean; jobAgent: string | null },
): ThreadFacts {
  return {
    loaded,
    empty: blocks.length === 0,
    askedBuilder: needs.scan && blocks.some((b) => b.kind === 'user' && b.agent === 'builder'),
    builderProposed: needs.scan && blocks.some((b) => b.kind === 'builderProposal' && !b.draft),
    continueOffered: needs.chat && offersContinue(blocks, needs.working),
    background: knowledgeBackground(blocks, needs.jobAgent),
  };
}

export function useThreadFacts(key: string, needs: { scan: boolean; chat: boolean; working: boolean; jobAgent: string | null }): ThreadFacts {
  const { scan, chat, working, jobAgent } = needs;
  return useRuntimeStore(useShallow((s) => threadFacts(blocksOf(s, key), s.threads[key]?.loaded ?? false, { scan, chat, working, jobAgent })));
}

// The thread of the pane, and the first notebook a kernel tool wrote in it, opened beside the
// conversation once.
export const PaneThread = memo(function PaneThread({
  threadKey,
  notebooks,
  onNotebook,
  onStreamDrawn,
  ...props
}: Omit<ThreadProps, 'blocks'> & {
  threadKey: string;
  notebooks: Set<string>;
  onNotebook: (block: Extract<Block, { kind: 'artifact' }>) => void;
  // Told after each change drawn while a turn streams, before the frame paints it.
  onStreamDrawn?: () => void;
}): JSX.Element {
  const blocks = useRuntimeStore((s) => blocksOf(s, threadKey));
  const streaming = props.streaming;
  useLayoutEffect(() => {
    if (!streaming) return;
    onStreamDrawn?.();
    noteDrawing();
  }, [blocks, streaming, onStreamDrawn]);
  useEffect(() => {
    const notebook = notebookToOpen(blocks, threadKey, notebooks);
    if (notebook) onNotebook(notebook);
  }, [blocks, threadKey, notebooks, onNotebook]);
  return <Thread blocks={blocks} {...props} />;
});

// The status line while a turn is sent or runs: what the agent does, for how long, at which
// step, and the tool call that runs. It is drawn while the turn works, so the turn's start
// is when it first appeared (a draft that becomes its conversation keeps it); it keeps its
// own clock, so the pane is not drawn every second.
export function WorkingLine(props: { sessionId: string | null; threadKey: string; paused: boolean; text: string; retryMessage: string | null }): JSX.Element {
  const { t } = useTranslation('session');
  const { sessionId, threadKey, paused, text, retryMessage } = props;
  const [since] = useState(() => Date.now());
  const now = useNow(true);
  const steps = useRuntimeStore((s) => (sessionId ? (s.stepCounts[sessionId] ?? 0) : 0));
  const call = useRuntimeStore(
    useShallow((s) => {
      const running = runningCall(blocksOf(s, threadKey));
      return { title: running?.title ?? null, command: running?.command };
    }),
  );
  const retry = retryMessage !== null;
  return (
    <div className="lc-working" role="status" data-testid="status-line">
      {paused || retry ? <Spinner aria-hidden /> : <Pulse aria-hidden />}
      <span className={retry ? 'lc-warning-text' : undefined} title={retryMessage ?? undefined}>
        {text}
      </span>
      {!paused && !retry && <span className="lc-muted"> {formatDuration(now - since, t)}</span>}
      {!paused && !retry && steps >= 2 && <span className="lc-muted"> · {t('lc.statusLine.step', { count: steps })}</span>}
      {!paused && !retry && call.title !== null && (
        <span className="lc-muted" title={call.command}>
          {' '}
          · {call.title}
        </span>
      )}
    </div>
  );
}

// The knowledge galaxy drawn faintly behind the thread, the documents read for the newest lab
// question highlighted.
export function KnowledgeBackground({ threadKey, projectId }: { threadKey: string; projectId: string }): JSX.Element {
  const blocks = useRuntimeStore((s) => blocksOf(s, threadKey));
  const question = newestLabQuestion(blocks);
  const read = useSweepRead(question);
  // The same list while the highlighted documents stay the same, though the thread grows.
  const found = question ? highlighted(blocks, question, read).join('\n') : '';
  const ids = useMemo(() => (found ? found.split('\n') : []), [found]);
  return (
    <div className="knowledge-background" aria-hidden data-testid="knowledge-background">
      <PointGalaxy projectId={projectId} highlighted={ids} />
    </div>
  );
}
