// The user's bubble and the agent's reply, with their hover rows.
import { memo, useState } from 'react';
import { useTexts, type BoundTranslate } from '../../i18n';
import { writeClipboardText } from '../../bridge/windowHelpers';
import { Markdown } from '../../markdown/Markdown';
import { isPlainLine, plainTailAt } from '../../markdown/pieces';
import { splitAttachments } from '../composer/message';
import type { Block } from '../../agents/conversation/thread';
import { Attachments, type RemoteAttachments } from './Attachments';
import { ReplyFiles, useReplyImages, type ReplyContext } from './ReplyFiles';
import type { AgentBlock, UserBlock } from './turns';
import { ConnectorIcon } from './ConnectorIcon';
import { connectorsOf, mentionParts, sentBlocks, type SentPart } from './sentText';
import { useThrottled } from './useThrottled';

export const FEEDBACK_PREFIX = 'quamor:answer-feedback:';
const CONTINUE_MARK = '<!-- quamor:continue-in-work -->';
const CONTINUE_END = new RegExp(`\\n?${CONTINUE_MARK}\\s*$`);
export const STREAM_RENDER_MS = 90;
// A growing last paragraph of this many characters or more, unless plain words, is costly to
// read at every frame.
const COSTLY_TAIL_CHARS = 8000;

function costlyTail(text: string): boolean {
  const from = text.lastIndexOf('\n\n');
  if (text.length - from < COSTLY_TAIL_CHARS) return false;
  const last = text.slice(from + 1).trim();
  if (isPlainLine(last)) return false;
  // A paragraph of plain words after a short markdown start reads only that start again.
  const cut = plainTailAt(last);
  return cut === null || cut >= COSTLY_TAIL_CHARS;
}

function CopyButton({ text }: { text: string }) {
  const { t } = useTexts('session');
  const [copied, setCopied] = useState(false);
  const [failed, setFailed] = useState(false);
  const copy = async () => {
    // Through the window shell on the desktop, where the page's own clipboard may be refused.
    const ok = await writeClipboardText(text);
    setFailed(!ok);
    setCopied(ok);
    if (ok) setTimeout(() => setCopied(false), 1500);
  };
  return (
    <>
      <button type="button" className="lc-hover-button" onClick={() => void copy()}>
        {copied ? `✓ ${t('lc.copied')}` : t('lc.copy')}
      </button>
      {failed && (
        <span className="lc-copy-failed" role="status">
          {t('lc.copyFailed')}
        </span>
      )}
    </>
  );
}

function SentParts({ parts }: { parts: readonly SentPart[] }) {
  return (
    <>
      {parts.map((p, i) =>
        p.kind === 'text' ? (
          p.text
        ) : (
          <span key={i} className="lc-mention" data-server={p.server}>
            <ConnectorIcon />@{p.label}
          </span>
        ),
      )}
    </>
  );
}

// The sent text with its connector mentions drawn as chips; a long one in blocks, each laid
// out only near the visible part of the thread.
function SentText({ blocks }: { blocks: readonly SentPart[][] }) {
  if (blocks.length === 1) return <SentParts parts={blocks[0]} />;
  return (
    <>
      {blocks.map((parts, i) => (
        <span key={i} className="lc-sent-block">
          <SentParts parts={parts} />
        </span>
      ))}
    </>
  );
}

export interface UserHandlers {
  onEdit?: (messageID: string, text: string) => void;
  onRevert?: (messageID: string, text: string) => void;
}

export const UserMessage = memo(function UserMessage({
  block,
  handlers,
  attach,
}: {
  block: UserBlock;
  handlers: UserHandlers;
  attach?: { folder: string | null; remote?: RemoteAttachments; onOpen?: (block: Block) => void };
}) {
  const { t } = useTexts('session');
  const { text, files } = splitAttachments(block.text);
  const blocks = sentBlocks(mentionParts(text, connectorsOf(block.text)));
  const [editing, setEditing] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<'edit' | 'revert' | null>(null);
  const id = block.messageID;
  const submit = () => {
    if (!id || confirm === null) return;
    if (confirm === 'edit' && editing !== null) handlers.onEdit?.(id, editing.trim());
    if (confirm === 'revert') handlers.onRevert?.(id, block.text);
    setConfirm(null);
    setEditing(null);
  };
  return (
    <div className={blocks.length > 1 ? 'lc-user lc-user-long' : 'lc-user'} data-message-id={id}>
      {block.exhaustive && <div className="lc-small-heading">{t('lc.exhaustive')}</div>}
      {editing !== null ? (
        <div className="lc-user-edit">
          <textarea
            autoFocus
            rows={Math.min(12, Math.max(2, editing.split('\n').length))}
            value={editing}
            onChange={(e) => setEditing(e.target.value)}
            onFocus={(e) => e.currentTarget.setSelectionRange(e.currentTarget.value.length, e.currentTarget.value.length)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') setEditing(null);
              if (e.key === 'Enter' && (e.metaKey || e.ctrlKey) && editing.trim()) setConfirm('edit');
            }}
          />
          <button type="button" onClick={() => setEditing(null)}>
            {t('lc.cancel')}
          </button>
          <button type="button" disabled={!editing.trim()} onClick={() => setConfirm('edit')}>
            {t('lc.send')}
          </button>
        </div>
      ) : (
        text && (
          <div className="lc-user-bubble">
            <SentText blocks={blocks} />
          </div>
        )
      )}
      {files.length > 0 && <Attachments files={files} folder={attach?.folder ?? null} remote={attach?.remote} onOpen={attach?.onOpen} />}
      <div className="lc-hover-row">
        <CopyButton text={block.text} />
        {handlers.onEdit && id && !block.exhaustive && (
          <button type="button" className="lc-hover-button" onClick={() => setEditing(text)}>
            {t('lc.edit')}
          </button>
        )}
        {handlers.onRevert && id && (
          <button type="button" className="lc-hover-button" onClick={() => setConfirm('revert')}>
            {t('lc.revert')}
          </button>
        )}
      </div>
      {confirm && (
        <div role="alertdialog" aria-label={t('lc.discard.title')} className="lc-confirm">
          <strong>{t('lc.discard.title')}</strong>
          <p>{t('lc.discard.body')}</p>
          <button type="button" onClick={() => setConfirm(null)}>
            {t('lc.cancel')}
          </button>
          <button type="button" onClick={submit}>
            {confirm === 'edit' ? t('lc.discard.edit') : t('lc.discard.revert')}
          </button>
        </div>
      )}
    </div>
  );
});

function readFeedback(id: string | undefined): 'up' | 'down' | null {
  if (!id) return null;
  try {
    const v = localStorage.getItem(FEEDBACK_PREFIX + id);
    return v === 'up' || v === 'down' ? v : null;
  } catch {
    return null;
  }
}

export function costText(cost: number, provider: string | undefined, t: BoundTranslate<'session'>): string {
  if (provider === 'quamor') {
    const n = cost < 0.05 ? '<0.1' : cost < 10 ? cost.toFixed(1) : String(Math.round(cost));
    return t('lc.credits', { count: cost < 0.05 ? 0.1 : Number(n), n });
  }
  return cost < 0.01 ? '<$0.01' : `$${cost.toFixed(2)}`;
}

// A date's own locale methods build a formatter at every call (a good part of drawing a turn
// that scrolls into view); these are built once, with the same locale and fields.
let clock: Intl.DateTimeFormat | null = null;
let stamp: Intl.DateTimeFormat | null = null;
const clockFormat = () => (clock ??= new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' }));
const stampFormat = () =>
  (stamp ??= new Intl.DateTimeFormat(undefined, {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  }));
const clockTime = (at: number) => clockFormat().format(at);
const fullTime = (at: number) => stampFormat().format(at);

// Building the first formatter of a window reads the locale's data, tens of milliseconds that
// would otherwise fall on the frame that shows the first finished reply; a pane builds them
// while the window is at rest.
export function prepareReplyTimes(): void {
  clockFormat().format(0);
  stampFormat().format(0);
}

export function replyDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)}s`;
  const s = Math.round(ms / 1000);
  return `${Math.floor(s / 60)}m ${s % 60}s`;
}

export const AgentMessage = memo(function AgentMessage({
  block,
  streaming,
  desktop,
  baseDir,
  reply,
}: {
  block: AgentBlock;
  streaming: boolean;
  desktop: boolean;
  baseDir?: string | null;
  reply?: ReplyContext;
}) {
  const { t } = useTexts('session');
  const source = block.markdown.replace(CONTINUE_END, '');
  // The part of a streamed reply that grows is read again at every frame; only a long one
  // that is not plain words waits between drawings.
  const text = useThrottled(source, streaming && costlyTail(source) ? STREAM_RENDER_MS : 0);
  const resolveSource = useReplyImages(source, reply?.folder ?? null, !streaming && !!reply);
  const [feedback, setFeedback] = useState(() => readFeedback(block.messageID));
  const toggle = (value: 'up' | 'down') => {
    const next = feedback === value ? null : value;
    setFeedback(next);
    if (!block.messageID) return;
    try {
      if (next) localStorage.setItem(FEEDBACK_PREFIX + block.messageID, next);
      else localStorage.removeItem(FEEDBACK_PREFIX + block.messageID);
    } catch {
      // Feedback is a courtesy; without storage it lasts for this view.
    }
  };
  const time = block.completed ?? block.created;
  const cost = block.usage?.cost;
  const provider = (block.usage as { provider?: string } | undefined)?.provider;
  return (
    <div className="lc-agent" data-message-id={block.messageID}>
      <div className="lc-agent-text" data-agent-message>
        <Markdown text={streaming ? text : source} baseDir={baseDir} resolveSource={resolveSource} />
      </div>
      {!streaming && reply && <ReplyFiles text={source} context={reply} />}
      {!streaming && (
        <div className="lc-hover-row">
          <CopyButton text={source} />
          {desktop && (
            <>
              <button type="button" className="lc-hover-button" aria-pressed={feedback === 'up'} onClick={() => toggle('up')}>
                {t('lc.helpful')}
              </button>
              <button type="button" className="lc-hover-button" aria-pressed={feedback === 'down'} onClick={() => toggle('down')}>
                {t('lc.notHelpful')}
              </button>
            </>
          )}
          <span className="lc-meta-line">
            {time !== undefined && <time title={fullTime(time)}>{clockTime(time)}</time>}
            {block.turnDurationMs !== undefined && <span title={t('lc.durationTip')}> · {replyDuration(block.turnDurationMs)}</span>}
            {typeof cost === 'number' && cost > 0 && (
              <span title={provider === 'quamor' ? t('lc.creditsTip') : t('lc.costTip')}> · {costText(cost, provider, t)}</span>
            )}
          </span>
        </div>
      )}
    </div>
  );
});
