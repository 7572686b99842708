// The side panels of a conversation pane: subagents, branches and files, and the trajectory
// (Map and Calls). They read the conversation's blocks and its delegated tasks; none changes
// a conversation except "Stop agent".
import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type JSX,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from 'react';
import { useTranslation } from '../../i18n';
import { useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { useLayoutStore } from '../layout/layoutStore';
import { appPorts } from '../../shell/ports';
import { parentPath } from '../../base/paths';
import { runningCall } from '../conversation/paneLogic';
import { Thread, type ThreadHandlers } from '../thread/Thread';
import { useAccountNames } from './accountNames';
import type { Block } from '../../agents/conversation/thread';
import { callSteps, placeSteps, stepMatches } from './calls';
import { elapsed, subagentBranches, type SubagentBranch } from './subagents';
import { cut, plainText } from './text';
import { DETAIL_CHARS, DETAIL_LINES, mapTurns, needsFullDetails, placeOf, toolIcon, type MapTurn, type ToolIcon } from './map';
import { description, displayName, toolServerName } from '../../agents/conversation/roster';
import { formatDuration } from '../thread/turns';
import { clampTrajectoryWidth, readTrajectoryWidth, saveTrajectoryWidth } from './trajectoryWidth';
import './panels.css';
import { useQuarterTurns } from '../../base/motion';

export type PanelName = 'subagents' | 'branches' | 'trajectory';

const EMPTY: Block[] = [];

// A file listed by the branches and files panel opens through the app's ports: the live
// layout wires it to its file opening (a viewer pane, or the system for other files).
const openFile = (path: string, directory: string) => appPorts().openPanelFile(path, directory);

// A row's state mark; a running one turns a quarter at each step.
function StatusMark({ state, children }: { state: string; children: ReactNode }) {
  const turn = useQuarterTurns(state === 'running');
  return (
    <span className="sp-status" data-state={state} style={state === 'running' ? { transform: `rotate(${turn * 90}deg)` } : undefined}>
      {children}
    </span>
  );
}

function useBranches(sessionId: string): SubagentBranch[] {
  const threads = useRuntimeStore((s) => s.threads);
  const tasks = useRuntimeStore((s) => s.agentTasks);
  const sessions = useRuntimeStore((s) => s.sessions);
  return useMemo(() => subagentBranches(sessionId, { blocks: (id) => threads[id]?.blocks ?? EMPTY, tasks, sessions }), [sessionId, threads, tasks, sessions]);
}

function useNow(active: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

const ICONS: Record<string, string> = { running: '◌', success: '✓', failed: '✕', 'waiting-approval': '?' };
// Node labels and tooltips of the map are cut to this many characters.
const LABEL = 140;

type ToolBlock = Extract<Block, { kind: 'tool-call' }>;

// The folder of the conversation the trajectory shows, against which its files open.
const FolderContext = createContext('');

const NO_HANDLERS: ThreadHandlers = {};

function SubagentRow({ branch, now, focus, accounts }: { branch: SubagentBranch; now: number; focus: string | null; accounts: Record<string, string> | null }) {
  const { t } = useTranslation('session');
  const focused = focus !== null && branch.childSessionId === focus;
  const [open, setOpen] = useState(focused);
  const row = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (!focused) return;
    setOpen(true);
    row.current?.scrollIntoView({ block: 'nearest' });
  }, [focused]);
  const child = useRuntimeStore((s) => (branch.childSessionId ? s.threads[branch.childSessionId] : undefined));
  const childWorks = useEngineStore((s) => (branch.childSessionId ? s.runningSessions[branch.childSessionId] === true : false));
  const task = branch.task;
  const end = branch.endedAt ?? (branch.state === 'running' ? now : null);
  useEffect(() => {
    if (open && branch.childSessionId && !child?.loaded) void useRuntimeStore.getState().loadHistory(branch.childSessionId);
  }, [open, branch.childSessionId, child?.loaded]);
  const stoppable = task ? ['starting', 'running'].includes(task.state) : branch.state === 'running';
  // A closed row of a child at work says what it is doing now.
  const activity = !open && branch.state === 'running' && child ? runningCall(child.blocks) : null;
  const files = task?.files ?? [];
  return (
    <li data-child={branch.childSessionId ?? ''} data-state={branch.state} ref={row}>
      <div className="sp-row">
        <StatusMark state={branch.state}>{ICONS[branch.state] ?? '•'}</StatusMark>
        <button type="button" className="sp-task" disabled={!branch.childSessionId} aria-expanded={open} onClick={() => setOpen(!open)}>
          {cut(plainText(branch.title), 140)}
        </button>
        {branch.startedAt && end ? <span className="sp-muted">{elapsed(end - branch.startedAt)}</span> : null}
      </div>
      {activity ? <div className="sp-muted sp-activity">{cut(activity.command || activity.title, 140)}</div> : null}
      {task ? (
        <div className="sp-task-details">
          <div className="sp-muted">
            {task.role ? `${task.role} · ` : ''}
            {accounts === null ? '' : (accounts[task.accountId] ?? t('panels.agent.accountUnavailable'))}
          </div>
          <div className="sp-muted" data-testid="task-state">
            {t(`panels.agent.state.${task.state}`)}
            {task.readOnly ? ` · ${t('panels.subagents.readOnly')}` : ''}
          </div>
          {files.length > 0 ? <div className="sp-muted">{t('panels.agent.inputs', { files: files.join(', ') })}</div> : null}
          {task.question ? <div>{t('panels.agent.question', { text: task.question })}</div> : null}
          {task.result ? <pre className="sp-result">{task.result}</pre> : null}
          {task.state === 'unknown' ? <p className="sp-warning">{t('panels.subagents.uncertain')}</p> : null}
          {stoppable && branch.childSessionId ? (
            <button type="button" onClick={() => void useRuntimeStore.getState().interrupt(branch.childSessionId as string)}>
              {t('panels.subagents.stop')}
            </button>
          ) : null}
        </div>
      ) : null}
      {open ? (
        <div className="sp-child">
          {!child?.loaded ? (
            <p className="sp-muted">{t('panels.loading')}</p>
          ) : child.blocks.length === 0 ? (
            <p className="sp-muted">{t('panels.subagents.noSteps')}</p>
          ) : (
            <Thread blocks={child.blocks} streaming={childWorks} desktop handlers={NO_HANDLERS} />
          )}
        </div>
      ) : null}
      {branch.children.length > 0 ? (
        <ul>
          {branch.children.map((c) => (
            <SubagentRow key={c.key} branch={c} now={now} focus={focus} accounts={accounts} />
          ))}
        </ul>
      ) : null}
    </li>
  );
}

function SubagentsPanel({ sessionId, focus }: { sessionId: string; focus: string | null }) {
  const { t } = useTranslation('session');
  const branches = useBranches(sessionId);
  const now = useNow(branches.some((b) => b.state === 'running'));
  const accounts = useAccountNames(branches.some((b) => b.task));
  if (branches.length === 0) return <p className="sp-muted">{t('panels.subagents.empty')}</p>;
  return (
    <ul className="sp-list">
      {branches.map((b) => (
        <SubagentRow key={b.key} branch={b} now={now} focus={focus} accounts={accounts} />
      ))}
    </ul>
  );
}

const READS = new Set(['read', 'read_file']);
const WRITES = new Set(['write', 'create', 'edit', 'str_replace_editor', 'apply_patch', 'patch', 'multiedit']);

export function fileLists(blocks: readonly Block[]): { inputs: string[]; outputs: string[] } {
  const inputs = new Set<string>();
  const outputs = new Set<string>();
  for (const b of blocks) {
    if (b.kind === 'tool-call' && b.filePath) {
      if (READS.has(b.tool)) inputs.add(b.filePath);
      else if (WRITES.has(b.tool)) outputs.add(b.filePath);
    } else if (b.kind === 'artifact') outputs.add(b.path);
  }
  return { inputs: [...inputs], outputs: [...outputs] };
}

// Every child conversation under a conversation, nested children included, each once.
function childIds(branches: readonly SubagentBranch[], out: Set<string> = new Set()): Set<string> {
  for (const b of branches) {
    if (b.childSessionId && !out.has(b.childSessionId)) out.add(b.childSessionId);
    childIds(b.children, out);
  }
  return out;
}

function BranchItem({ branch }: { branch: SubagentBranch }) {
  const { t } = useTranslation('session');
  const [open, setOpen] = useState(false);
  const active = branch.state === 'running' || branch.state === 'waiting-approval';
  const status = branch.task ? t(`panels.agent.state.${branch.task.state}`) : branch.status;
  return (
    <li className="br-item" data-state={branch.state}>
      <div className="sp-row">
        {branch.children.length > 0 ? (
          <button type="button" className="br-disclosure" aria-expanded={open} aria-label={cut(plainText(branch.title), LABEL)} onClick={() => setOpen(!open)}>
            {open ? '▾' : '▸'}
          </button>
        ) : (
          <span className="br-disclosure" aria-hidden />
        )}
        <span className="tm-icon" data-kind="agent" aria-hidden>
          ⑂
        </span>
        <span className="br-title">
          {cut(plainText(branch.title), LABEL)}
          <span className="sp-muted">
            {' '}
            {t('panels.branches.subagent')}
            {status ? ` · ${status}` : ''}
          </span>
        </span>
        {active ? <span className="br-active" aria-hidden /> : null}
        {branch.childSessionId ? (
          <button type="button" onClick={() => useLayoutStore.getState().openSessionEphemeral(branch.childSessionId as string)}>
            {t('panels.map.open')}
          </button>
        ) : null}
      </div>
      {open ? (
        <ul className="sp-list br-children">
          {branch.children.map((c) => (
            <BranchItem key={c.key} branch={c} />
          ))}
        </ul>
      ) : null}
    </li>
  );
}

function BranchesPanel({ sessionId }: { sessionId: string }) {
  const { t } = useTranslation('session');
  const [tab, setTab] = useState<'branches' | 'files'>('branches');
  const branches = useBranches(sessionId);
  const threads = useRuntimeStore((s) => s.threads);
  const directory = useRuntimeStore((s) => s.sessions.find((x) => x.id === sessionId)?.directory ?? '');
  const children = useMemo(() => [...childIds(branches)], [branches]);
  // The files tab lists what the children read and wrote too: their histories load first.
  useEffect(() => {
    if (tab !== 'files') return;
    const store = useRuntimeStore.getState();
    for (const id of children) if (!store.threads[id]?.loaded && !store.threads[id]?.historyError) void store.loadHistory(id).catch(() => {});
  }, [tab, children]);
  const files = useMemo(() => fileLists([sessionId, ...children].flatMap((id) => threads[id]?.blocks ?? EMPTY)), [threads, sessionId, children]);
  const list = (paths: string[]) =>
    paths.length === 0 ? (
      <p className="sp-muted">—</p>
    ) : (
      <ul>
        {paths.map((p) => (
          <li key={p}>
            <button type="button" onClick={() => openFile(p, directory)}>
              {p.slice(p.lastIndexOf('/') + 1)}
            </button>
            {paths.filter((q) => q.slice(q.lastIndexOf('/')) === p.slice(p.lastIndexOf('/'))).length > 1 ? (
              <div className="sp-muted">{parentPath(p)}</div>
            ) : null}
          </li>
        ))}
      </ul>
    );
  return (
    <>
      <div className="sp-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'branches'} onClick={() => setTab('branches')}>
          {t('panels.branches.tabBranches')}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'files'} onClick={() => setTab('files')}>
          {t('panels.branches.tabFiles')}
        </button>
      </div>
      {tab === 'branches' ? (
        branches.length === 0 ? (
          <p className="sp-muted">{t('panels.branches.empty')}</p>
        ) : (
          <ul className="sp-list">
            {branches.map((b) => (
              <BranchItem key={b.key} branch={b} />
            ))}
          </ul>
        )
      ) : (
        <>
          <h3>{t('panels.branches.inputs')}</h3>
          {list(files.inputs)}
          <h3>{t('panels.branches.outputs')}</h3>
          {list(files.outputs)}
          <button type="button" onClick={() => useRuntimeStore.getState().setShowFiles(true, sessionId)}>
            {t('panels.files.openAll')}
          </button>
        </>
      )}
    </>
  );
}

function CallsView({ blocks }: { blocks: readonly Block[] }) {
  const { t } = useTranslation('session');
  const [useDuration, setUseDuration] = useState(true);
  const [turnsOnly, setTurnsOnly] = useState(false);
  const [hideCalls, setHideCalls] = useState(false);
  const [query, setQuery] = useState('');
  const steps = useMemo(() => callSteps(blocks), [blocks]);
  const placed = useMemo(() => placeSteps(steps, useDuration), [steps, useDuration]);
  const rows = steps
    .map((s, i) => ({ s, i }))
    .filter(({ s }) => !(hideCalls && s.lane === 'tool'))
    .filter(({ s }) => !turnsOnly || s.lane === 'user');
  const shown = rows.filter(({ s }) => stepMatches(s, query));
  // A collapsed turn shows its question and how many steps it holds.
  const perTurn = useMemo(() => {
    const counts = new Map<number, number>();
    for (const s of steps) counts.set(s.turn, (counts.get(s.turn) ?? 0) + 1);
    return counts;
  }, [steps]);
  return (
    <div>
      <div className="sp-row">
        <button
          type="button"
          aria-pressed={useDuration}
          title={t(useDuration ? 'panels.calls.actual' : 'panels.calls.equal')}
          onClick={() => setUseDuration(!useDuration)}
        >
          {t('panels.calls.duration')}
        </button>
        <button type="button" aria-pressed={turnsOnly} onClick={() => setTurnsOnly(!turnsOnly)}>
          {t('panels.calls.turns')}
        </button>
        <button type="button" aria-pressed={hideCalls} onClick={() => setHideCalls(!hideCalls)}>
          {t('panels.calls.calls')}
        </button>
        <input
          type="search"
          aria-label={t('panels.calls.search')}
          placeholder={t('panels.calls.search')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
      </div>
      <div className="calls-timeline">
        {steps.map((s, i) => (s.lane === 'user' && i > 0 ? <i key={`turn${i}`} data-turn-line style={{ left: `${placed[i].left * 100}%` }} /> : null))}
        {rows.map(({ s, i }) => (
          <span
            key={i}
            data-lane={s.lane}
            data-dim={stepMatches(s, query) ? undefined : ''}
            style={{ left: `${placed[i].left * 100}%`, width: `${Math.max(placed[i].width * 100, 0.3)}%` }}
            title={s.text}
          />
        ))}
      </div>
      {shown.length === 0 ? (
        <p className="sp-muted">{t('panels.calls.noMatch')}</p>
      ) : (
        <table>
          <tbody>
            {shown.map(({ s, i }) => (
              <tr key={i} data-failed={s.failed || undefined}>
                <td>{s.label}</td>
                <td>{s.tool ?? ''}</td>
                <td>{cut(s.payload ?? s.text, 140)}</td>
                <td className="sp-muted">{turnsOnly ? t('panels.trajectory.count', { count: perTurn.get(s.turn) ?? 0 }) : cut(s.result ?? '', 140)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

const TOOL_GLYPHS: Record<ToolIcon, string> = {
  connector: '⧉',
  terminal: '$',
  file: '▤',
  globe: '◍',
  search: '⌕',
  calculator: '±',
  question: '?',
  clock: '◷',
  verb: '',
};

function CallIcon({ call }: { call: ToolBlock }) {
  const { icon, server } = toolIcon(call.tool);
  const glyph = icon === 'verb' ? (call.verb ?? call.tool).charAt(0).toUpperCase() : TOOL_GLYPHS[icon];
  return (
    <span className="tm-icon" data-icon={icon} title={server ? toolServerName(server) : undefined} aria-hidden>
      {glyph}
    </span>
  );
}

function CallNode({ call }: { call: ToolBlock }) {
  const { t } = useTranslation('session');
  const [open, setOpen] = useState(false);
  const [full, setFull] = useState(false);
  const output = call.output ?? call.partialOutput ?? '';
  const texts = [call.title, call.filePath, call.command, output];
  const long = needsFullDetails(texts);
  const show = (x: string | undefined) =>
    !x
      ? null
      : long && !full
        ? cut(
            x
              .split('\n')
              .slice(0, DETAIL_LINES - 1)
              .join('\n'),
            DETAIL_CHARS,
          )
        : x;
  return (
    <li className="tm-call" data-state={call.status}>
      <button type="button" className="tm-node" aria-expanded={open} title={cut(call.title, LABEL)} onClick={() => setOpen(!open)}>
        <CallIcon call={call} />
        {cut(`${call.verb ?? call.tool} ${call.title}`, LABEL)}
      </button>
      {open ? (
        <div className="tm-details">
          <div className="sp-muted">
            {call.tool} · {call.status}
          </div>
          <div>{show(call.title)}</div>
          {call.filePath ? <div className="sp-muted">{show(call.filePath)}</div> : null}
          {call.command ? <pre>{show(call.command)}</pre> : null}
          {output ? <pre>{show(output)}</pre> : null}
          {long ? (
            <button type="button" aria-pressed={full} onClick={() => setFull(!full)}>
              {t('panels.map.showFull')}
            </button>
          ) : null}
        </div>
      ) : null}
    </li>
  );
}

// A call that started a subagent: opened, it loads the child conversation and shows its calls,
// files, nested subagents and its report. A child already on the path is a plain node.
function SubagentNode({ call, path }: { call: ToolBlock; path: readonly string[] }) {
  const { t } = useTranslation('session');
  const [open, setOpen] = useState(false);
  const child = call.childSessionId ?? null;
  const thread = useRuntimeStore((s) => (child ? s.threads[child] : undefined));
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!open || !child || thread?.loaded) return;
    useRuntimeStore
      .getState()
      .loadHistory(child)
      .catch(() => setFailed(true));
  }, [open, child, thread?.loaded]);
  if (!child || path.includes(child)) return <CallNode call={call} />;
  const blocks = thread?.blocks ?? EMPTY;
  const report = [...blocks].reverse().find((b) => b.kind === 'agent' && b.markdown.trim());
  return (
    <li className="tm-call tm-branch" data-state={call.status}>
      <button type="button" className="tm-node" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="tm-icon" aria-hidden>
          ⑂
        </span>
        {cut(plainText(call.title), LABEL)}
      </button>
      {open ? (
        <div className="tm-details">
          {failed || thread?.historyError ? (
            <p className="sp-muted">{t('panels.map.openFailed')}</p>
          ) : !thread?.loaded ? (
            <p className="sp-muted">{t('panels.loading')}</p>
          ) : blocks.length === 0 ? (
            <p className="sp-muted">{t('panels.subagents.noSteps')}</p>
          ) : (
            <>
              <CallList blocks={blocks} path={[...path, child]} />
              {report?.kind === 'agent' ? (
                <>
                  <strong>{t('panels.map.report')}</strong>
                  <pre className="sp-result">{report.markdown}</pre>
                </>
              ) : null}
            </>
          )}
        </div>
      ) : null}
    </li>
  );
}

function CallList({ blocks, path }: { blocks: readonly Block[]; path: readonly string[] }) {
  const calls = blocks.filter((b): b is ToolBlock => b.kind === 'tool-call');
  const files = blocks.filter((b) => b.kind === 'artifact');
  return (
    <ul className="tm-calls">
      {calls.map((c, i) => (c.tool === 'task' || c.childSessionId ? <SubagentNode key={i} call={c} path={path} /> : <CallNode key={i} call={c} />))}
      {files.map((f, i) => (f.kind === 'artifact' ? <OtherNode key={`f${i}`} block={f} /> : null))}
    </ul>
  );
}

function OtherNode({ block }: { block: Block }) {
  const directory = useContext(FolderContext);
  const b = block as Record<string, unknown> & { kind: string };
  if (block.kind === 'artifact') {
    return (
      <li className="tm-other" data-kind="file">
        <button type="button" className="tm-node" onClick={() => openFile(block.path, directory)}>
          <span className="tm-icon" aria-hidden>
            ▤
          </span>
          {block.filename || block.path}
        </button>
      </li>
    );
  }
  const text =
    block.kind === 'compaction'
      ? 'COMPACTED'
      : block.kind === 'reviewer'
        ? block.note
          ? plainText(block.note)
          : block.findings.map((f) => f.title).join(', ')
        : block.kind === 'status-line'
          ? block.text
          : String(b.title ?? b.caption ?? b.label ?? b.summary ?? b.kind);
  const failed = block.kind === 'status-line' && block.tone === 'error';
  return (
    <li className="tm-other" data-kind={block.kind} data-state={failed ? 'failed' : undefined} title={cut(text, LABEL)}>
      {cut(text, LABEL)}
    </li>
  );
}

function AssistantNode({ turn, sessionId }: { turn: MapTurn; sessionId: string }) {
  const { t } = useTranslation(['session', 'pages', 'settings']);
  const [open, setOpen] = useState(turn.state === 'running');
  const mascots = useEngineStore((s) => s.catalog.mascots);
  const agent = turn.agent ?? 'build';
  const colour = (mascots[agent] as { color?: unknown } | undefined)?.color;
  const tip = [turn.durationMs !== null ? formatDuration(turn.durationMs, t) : '', description(agent, t)].filter(Boolean).join(' · ');
  return (
    <div className="tm-assistant" data-state={turn.state}>
      <button type="button" className="tm-node" aria-expanded={open} title={cut(tip, LABEL)} onClick={() => setOpen(!open)}>
        <span className="tm-dot" style={typeof colour === 'string' ? { background: colour } : undefined} aria-hidden />
        <StatusMark state={turn.state}>{ICONS[turn.state] ?? '•'}</StatusMark>
        {displayName(agent, t)}
        <span className="sp-muted">{t('panels.trajectory.tools', { count: turn.calls.length })}</span>
      </button>
      {open ? (
        turn.calls.length > 0 ? (
          <CallList blocks={turn.calls} path={[sessionId]} />
        ) : turn.reply ? (
          <p className="sp-muted">{cut(plainText(turn.reply), LABEL)}</p>
        ) : null
      ) : null}
    </div>
  );
}

function BranchNode({ branch }: { branch: SubagentBranch }) {
  return (
    <li className="tm-branch-row" data-state={branch.state}>
      <StatusMark state={branch.state}>⑂</StatusMark> {cut(plainText(branch.title), LABEL)}
      <span className="sp-muted"> · {branch.status}</span>
    </li>
  );
}

function MapView({ sessionId, blocks }: { sessionId: string; blocks: readonly Block[] }) {
  const { t } = useTranslation('session');
  const branches = useBranches(sessionId);
  const working = useEngineStore((s) => s.runningSessions[sessionId] === true);
  const questions = useRuntimeStore((s) => s.questions);
  const open = useMemo(() => Object.values(questions).filter((q) => q.sessionId === sessionId), [questions, sessionId]);
  const turns = useMemo(() => mapTurns(blocks, { working, waiting: open.length > 0 }), [blocks, working, open.length]);
  const starts = useMemo(() => blocks.filter((b) => b.kind === 'user').map((b) => (b.kind === 'user' ? (b.created ?? null) : null)), [blocks]);
  if (turns.length === 0) return <p className="sp-muted">{t('panels.trajectory.empty')}</p>;
  // A branch sits before the first turn that started after it; one with no start, or started
  // after every turn, after the last.
  const before = (n: number) => branches.filter((b) => b.startedAt !== null && placeOf(b.startedAt, starts) === n);
  const rest = branches.filter((b) => b.startedAt === null || placeOf(b.startedAt, starts) === turns.length);
  const running = turns[turns.length - 1].calls.filter((c) => c.status === 'running' && c.tool !== 'task' && !c.childSessionId);
  const active = branches.filter((b) => b.state === 'running' || b.state === 'waiting-approval');
  return (
    <ol className="trajectory-map">
      {turns.map((turn, n) => (
        <li key={n} className="tm-turn">
          {before(n).length > 0 ? (
            <ul className="tm-branches">
              {before(n).map((b) => (
                <BranchNode key={b.key} branch={b} />
              ))}
            </ul>
          ) : null}
          <div className="tm-user" title={cut(plainText(turn.question), LABEL)}>
            <div className="sp-muted">{t('panels.trajectory.turn', { n: turn.index })}</div>
            <div>{cut(plainText(turn.question), LABEL)}</div>
          </div>
          <AssistantNode turn={turn} sessionId={sessionId} />
          {turn.others.length > 0 ? (
            <ul className="tm-others">
              {turn.others.map((b, i) => (
                <OtherNode key={i} block={b} />
              ))}
            </ul>
          ) : null}
        </li>
      ))}
      {rest.length > 0 ? (
        <li>
          <ul className="tm-branches">
            {rest.map((b) => (
              <BranchNode key={b.key} branch={b} />
            ))}
          </ul>
        </li>
      ) : null}
      {working || open.length > 0 ? (
        <li className="tm-now" data-testid="trajectory-now">
          <h3>{t('panels.map.now')}</h3>
          <AssistantNode turn={turns[turns.length - 1]} sessionId={sessionId} />
          <ul className="tm-branches">
            {active.map((b) => (
              <BranchNode key={b.key} branch={b} />
            ))}
          </ul>
          <CallList blocks={running} path={[sessionId]} />
          <ul className="tm-questions">
            {open.flatMap((q) =>
              q.questions.map((x, i) => (
                <li key={`${q.requestId}/${i}`} className="tm-question" data-state="waiting-approval">
                  ? {cut(plainText((x as { question?: string }).question ?? ''), LABEL)}
                </li>
              )),
            )}
          </ul>
        </li>
      ) : null}
    </ol>
  );
}

function TrajectoryPanel({ sessionId }: { sessionId: string }) {
  const { t } = useTranslation('session');
  const [view, setView] = useState<'map' | 'calls'>('map');
  const blocks = useRuntimeStore((s) => s.threads[sessionId]?.blocks ?? EMPTY);
  const directory = useRuntimeStore((s) => s.sessions.find((x) => x.id === sessionId)?.directory ?? '');
  return (
    <FolderContext.Provider value={directory}>
      <div className="sp-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={view === 'map'} onClick={() => setView('map')}>
          {t('panels.trajectory.map')}
        </button>
        <button type="button" role="tab" aria-selected={view === 'calls'} onClick={() => setView('calls')}>
          {t('panels.trajectory.calls')}
        </button>
      </div>
      {view === 'map' ? <MapView sessionId={sessionId} blocks={blocks} /> : <CallsView blocks={blocks} />}
    </FolderContext.Provider>
  );
}

// The left edge of the trajectory panel, when it is a column beside the thread, drags its
// width; the width is kept for the next time.
function WidthHandle() {
  const handle = useRef<HTMLDivElement>(null);
  const column = () => {
    const side = handle.current?.closest<HTMLElement>('.lc-side');
    return side?.parentElement?.classList.contains('lc-pane') ? side : null;
  };
  useLayoutEffect(() => {
    const width = readTrajectoryWidth(localStorage);
    const side = column();
    if (side && width !== null) side.style.flex = `0 0 ${width}px`;
  }, []);
  const start = (event: ReactPointerEvent) => {
    const side = column();
    if (!side) return;
    event.preventDefault();
    const right = side.getBoundingClientRect().right;
    const move = (e: PointerEvent) => (side.style.flex = `0 0 ${clampTrajectoryWidth(right - e.clientX)}px`);
    const stop = (e: PointerEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', stop);
      saveTrajectoryWidth(localStorage, right - e.clientX);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', stop);
  };
  return <div ref={handle} className="sp-resize" role="separator" aria-orientation="vertical" onPointerDown={start} />;
}

// `panel` is "subagents", "branches" or "trajectory"; "subagents:<child conversation id>"
// opens the subagents panel with that child's row expanded and scrolled into view.
export function SidePanel(props: { sessionId: string; panel: string; onClose: () => void }): JSX.Element {
  const { t } = useTranslation('session');
  const branches = useBranches(props.sessionId);
  const steps = useRuntimeStore((s) => (s.threads[props.sessionId]?.blocks ?? EMPTY).filter((b) => b.kind !== 'reasoning').length);
  const [name, focus] = props.panel.startsWith('subagents:') ? ['subagents', props.panel.slice('subagents:'.length)] : [props.panel, null];
  const panel = name as PanelName;
  const title = panel === 'subagents' ? t('panels.subagents.title') : panel === 'branches' ? t('panels.branches.title') : t('panels.trajectory.title');
  const count =
    panel === 'subagents'
      ? t('panels.subagents.count', { count: branches.length })
      : panel === 'trajectory'
        ? t('panels.trajectory.count', { count: steps })
        : '';
  const closeLabel = panel === 'subagents' ? t('panels.subagents.close') : panel === 'trajectory' ? t('panels.trajectory.close') : t('panels.branches.close');
  return (
    <aside className="side-panel" data-panel={panel} aria-label={title}>
      {panel === 'trajectory' ? <WidthHandle /> : null}
      <header>
        <h2>{title}</h2>
        <span className="sp-muted">{count}</span>
        <button type="button" aria-label={closeLabel} onClick={props.onClose}>
          ×
        </button>
      </header>
      <div className="side-panel-body">
        {panel === 'subagents' ? <SubagentsPanel sessionId={props.sessionId} focus={focus} /> : null}
        {panel === 'branches' ? <BranchesPanel sessionId={props.sessionId} /> : null}
        {panel === 'trajectory' ? <TrajectoryPanel sessionId={props.sessionId} /> : null}
      </div>
    </aside>
  );
}
