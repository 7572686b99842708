// Tool calls: the row of one call, the summary line of a group of calls, and a call that
// stands alone because it waits for approval.
import { memo, useState } from 'react';
import { Pulse, Spinner, useSlowBlink } from '../../base/motion';
import { useTexts, type KeysUnder } from '../../i18n';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { childActivity } from './sentText';
import { formatDuration, groupPhrase, type ToolBlock } from './turns';
import { useNow } from './useThrottled';

const STATUS_KEY: Record<string, KeysUnder<'session:lc.status.'>> = {
  pending: 'pending',
  running: 'running',
  'waiting-approval': 'waiting',
  success: 'success',
  warning: 'warning',
  failed: 'failed',
};

export function StatusIcon({ status }: { status: string }) {
  const { t } = useTexts('session');
  const key = STATUS_KEY[status] ?? 'pending';
  const dim = useSlowBlink(key === 'running');
  return <span className={`lc-status lc-status-${key}${dim ? ' lc-dim' : ''}`} role="img" aria-label={t(`lc.status.${key}`)} />;
}

const firstLine = (text: string | undefined) => (text ?? '').split('\n').find((l) => l.trim() !== '') ?? '';
const isRunning = (c: ToolBlock) => c.status === 'running' || c.status === 'pending';

function diffClass(line: string): string {
  if (line.startsWith('+++') || line.startsWith('---') || line.startsWith('@@')) return 'muted';
  if (line.startsWith('+')) return 'add';
  if (line.startsWith('-')) return 'del';
  return 'muted';
}

function Detail({ call }: { call: ToolBlock }) {
  if (call.tool === 'bash') {
    return (
      <pre className="lc-tool-output">
        {call.command ? `$ ${call.command}\n` : ''}
        {call.output ?? ''}
      </pre>
    );
  }
  if (call.diff) {
    return (
      <pre className="lc-tool-output lc-diff">
        {call.diff.split('\n').map((line, i) => (
          <div key={i} className={`lc-diff-${diffClass(line)}`}>
            {line === '' ? ' ' : line}
          </div>
        ))}
      </pre>
    );
  }
  return <pre className="lc-tool-output">{call.content ?? call.output ?? ''}</pre>;
}

// Under a running call that started a subagent: what the subagent is doing now; a click
// opens it in the subagents panel when the pane offers that.
function ChildLine({ call, onOpen }: { call: ToolBlock; onOpen?: (id: string) => void }) {
  const { t } = useTexts('session');
  const child = call.childSessionId!;
  const activity = useRuntimeStore((s) => childActivity(s.threads[child]?.blocks)) ?? call.title;
  const body = (
    <>
      <Pulse /> <span>{activity}</span>
    </>
  );
  return onOpen ? (
    <button type="button" className="lc-child" title={t('lc.tool.openSubagent')} onClick={() => onOpen(child)}>
      {body}
    </button>
  ) : (
    <div className="lc-child">{body}</div>
  );
}

export const ToolRow = memo(function ToolRow({ call, onOpenSubagent }: { call: ToolBlock; onOpenSubagent?: (id: string) => void }) {
  const { t } = useTexts('session');
  const running = isRunning(call);
  const now = useNow(call.status === 'running');
  const [open, setOpen] = useState(!!call.outputSummary);
  const finished = !running && call.status !== 'waiting-approval';
  const took =
    call.status === 'running' && call.startedAt
      ? formatDuration(now - call.startedAt, t)
      : finished && call.startedAt && call.endedAt && call.endedAt - call.startedAt >= 1000
        ? formatDuration(call.endedAt - call.startedAt, t)
        : '';
  const bad = call.status === 'failed' || (call.status as string) === 'warning';
  const meta = (call as { meta?: string }).meta;
  return (
    <div className="lc-tool-row" data-status={call.status} data-tool={call.tool}>
      <button type="button" className="lc-tool-head" onClick={() => finished && setOpen(!open)} aria-expanded={finished ? open : undefined}>
        <StatusIcon status={call.status} />
        {call.verb && <span className="lc-verb">{call.verb}</span>}
        <code className="lc-title" title={call.command ?? call.title}>
          {call.title}
        </code>
        {took && <span className="lc-took">{took}</span>}
        {meta && <span className="lc-meta">{meta}</span>}
      </button>
      {bad && firstLine(call.output) && <div className="lc-tool-error">{firstLine(call.output)}</div>}
      {running && call.childSessionId && <ChildLine call={call} onOpen={onOpenSubagent} />}
      {running && call.partialOutput && <pre className="lc-tool-output">{call.partialOutput.split('\n').slice(-8).join('\n')}</pre>}
      {finished && open && <Detail call={call} />}
    </div>
  );
});

export const ToolGroup = memo(function ToolGroup({ calls, onOpenSubagent }: { calls: ToolBlock[]; onOpenSubagent?: (id: string) => void }) {
  const { t } = useTexts('session');
  const [open, setOpen] = useState(false);
  const active = calls.find((c) => c.status === 'running') ?? calls.find((c) => c.status === 'pending');
  const now = useNow(!!active);
  if (calls.length === 1) return <ToolRow call={calls[0]} onOpenSubagent={onOpenSubagent} />;
  const summary = active ? `${active.title}${active.startedAt ? ` · ${formatDuration(now - active.startedAt, t)}` : ''}` : groupPhrase(calls, t);
  const iconOf = calls.find((c) => c.verb)?.status ?? calls[0].status;
  return (
    <div className="lc-tool-group" data-open={open}>
      <button type="button" className="lc-group-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {active ? <Spinner aria-hidden /> : <StatusIcon status={iconOf} />}
        <span className="lc-group-phrase">{summary}</span>
        <span className="lc-chevron" aria-hidden>
          {open ? '▾' : '▸'}
        </span>
      </button>
      {open && (
        <div className="lc-group-rows">
          {calls.map((c, i) => (
            <ToolRow key={i} call={c} onOpenSubagent={onOpenSubagent} />
          ))}
        </div>
      )}
    </div>
  );
});

export function StandaloneCall({ call, onOpenSubagent }: { call: ToolBlock; onOpenSubagent?: (id: string) => void }) {
  const card = call.status === 'waiting-approval' || call.status === 'failed' || (call.status as string) === 'warning';
  const box = call.outputSummary ?? (call.status === 'failed' ? call.output : undefined);
  const meta = (call as { meta?: string }).meta;
  return (
    <div className={card ? 'lc-call-card' : 'lc-call-line'} data-status={call.status} data-tool={call.tool}>
      <StatusIcon status={call.status} />
      {call.verb && <span className="lc-verb">{call.verb}</span>}
      <code className="lc-title" title={call.command ?? call.title}>
        {call.title}
      </code>
      {meta && <span className="lc-meta">{meta}</span>}
      {call.status === 'running' && call.childSessionId && <ChildLine call={call} onOpen={onOpenSubagent} />}
      {box && <pre className="lc-tool-output">{box}</pre>}
    </div>
  );
}
