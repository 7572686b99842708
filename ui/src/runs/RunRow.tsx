// One recorded run: the collapsed line, and when expanded its environment, actions, files
// and captured log.
import type { Dispatch, SetStateAction } from 'react';
import { Spinner } from '../base/motion';
import { useTranslation } from '../i18n';
import type { RunFile, RunRecord } from '../bridge/commands';
import { readLog } from '../bridge/runsClient';
import { writeClipboardText } from '../bridge/windowHelpers';
import { openExternally } from '../files/openers';
import { hostCaps } from '../bridge/host';
import { useLayoutStore } from '../live/layout/layoutStore';
import { useLayoutInfo } from '../shell/layoutInfo';
import { useUiStore } from '../shell/uiStore';
import { envChip, formatDuration, formatSize, hardwareChip, relativeTime, reproducePrompt } from './runFormat';

type Log = { hash: string; text: string | null } | null;

let copyTimer: ReturnType<typeof setTimeout> | null = null;

export function RunRow(props: {
  run: RunRecord;
  expanded: boolean;
  onToggle: () => void;
  log: Log;
  setLog: Dispatch<SetStateAction<Log>>;
  copied: boolean;
  setCopied: Dispatch<SetStateAction<string | null>>;
  openable: boolean;
  navigate: (to: string) => void;
}) {
  const { t, i18n } = useTranslation('runs');
  const { run } = props;
  const failed = run.status === 'failed';
  const remote = !!run.surface && run.surface !== 'local';
  const rel = relativeTime(run.ts, Date.now());
  const date = new Date(run.ts * 1000);
  const full = date.toLocaleString(i18n.language, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  const when =
    rel.key === 'justNow'
      ? t('row.justNow')
      : rel.key === 'date'
        ? date.toLocaleString(i18n.language, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })
        : t(`row.${rel.key}`, { count: rel.count });
  const logOpen = !!run.logHash && props.log?.hash === run.logHash;
  const { narrow } = useLayoutInfo();

  async function toggleLog() {
    const hash = run.logHash;
    if (!hash) return;
    if (logOpen) {
      props.setLog(null);
      return;
    }
    props.setLog({ hash, text: null });
    const text = (await readLog(hash)) ?? t('row.logUnavailable');
    props.setLog((current) => (current?.hash === hash ? { hash, text } : current));
  }

  async function copy() {
    if (!(await writeClipboardText(run.command))) return;
    props.setCopied(run.runId);
    if (copyTimer) clearTimeout(copyTimer);
    copyTimer = setTimeout(() => props.setCopied((c) => (c === run.runId ? null : c)), 1500);
  }

  // In the desktop window's wide layout the conversation opens as the Live layout's
  // temporary pane first, so the address change finds it there; a narrow window or a web
  // client shows one conversation at a time and only navigates.
  function openConversation(sessionId: string) {
    if (!hostCaps.web && !narrow) useLayoutStore.getState().openSessionEphemeral(sessionId);
    props.navigate(`/live/${encodeURIComponent(sessionId)}`);
  }

  function reproduce() {
    useUiStore.getState().setComposerDraft(reproducePrompt(run));
    props.navigate(run.sessionId ? `/live/${encodeURIComponent(run.sessionId)}` : '/live');
  }

  const files = (title: string, list: RunFile[] | undefined, openable: boolean) =>
    list && list.length ? (
      <div className="run-files">
        <h4>{title}</h4>
        <ul>
          {list.map((f) => (
            <li key={f.path}>
              {openable ? (
                <button
                  type="button"
                  className="link"
                  title={t('row.openFile')}
                  onClick={() => void openExternally(f.path, 'workspace', null, 'open').catch(() => {})}
                >
                  <code>{f.path}</code>
                </button>
              ) : (
                <code>{f.path}</code>
              )}{' '}
              <span className="muted">{formatSize(f.size)}</span>
            </li>
          ))}
        </ul>
      </div>
    ) : null;

  const env = envChip(run);
  const hardware = hardwareChip(run);
  const packages = run.env?.packages;

  return (
    <div className={`run-row${props.expanded ? ' expanded' : ''}`} data-run={run.runId}>
      <button type="button" className="run-line" aria-expanded={props.expanded} onClick={props.onToggle}>
        <span aria-hidden>{props.expanded ? '▾' : '▸'}</span>
        <span className={`run-dot ${failed ? 'failed' : 'ok'}`} title={failed ? t('row.failed') : t('row.succeeded')} />
        <code className={`run-command${failed ? ' muted' : ''}`}>{run.command}</code>
        {remote ? <span className="run-surface">{run.surface?.toUpperCase()}</span> : null}
        {typeof run.wallMs === 'number' ? <span className="muted">{formatDuration(run.wallMs)}</span> : null}
        <span className="muted" title={full}>
          {when}
        </span>
      </button>
      {props.expanded ? (
        <div className="run-detail">
          <div className="run-chips">
            {env ? <span className="run-tag">{env}</span> : null}
            {hardware ? (
              <span className="run-tag" title={t('row.hardwareHint')}>
                {hardware}
              </span>
            ) : null}
            {packages ? <span className="run-tag">{t('row.packages', { count: packages.count })}</span> : null}
            {run.remoteHardware ? (
              <span className="run-tag" title={t('row.remoteHardwareHint')}>
                {run.remoteHardware}
              </span>
            ) : null}
            {run.host ? (
              <span className="run-tag" title={t('row.hostHint')}>
                {run.host}
                {run.jobId ? ` · job ${run.jobId}` : ''}
              </span>
            ) : null}
          </div>
          <div className="run-actions">
            <button type="button" className="link" title={t('row.reproduceHint')} onClick={reproduce}>
              {t('row.reproduce')}
            </button>
            {run.logHash ? (
              <button type="button" className="link" aria-pressed={logOpen} title={t('row.logHint')} onClick={() => void toggleLog()}>
                {t('row.log')}
              </button>
            ) : null}
            {run.sessionId ? (
              <button type="button" className="link" title={t('row.openConversationHint')} onClick={() => openConversation(run.sessionId!)}>
                {t('row.openConversation')}
              </button>
            ) : null}
            <button type="button" className="link" title={t('row.copyHint')} onClick={() => void copy()}>
              {props.copied ? `✓ ${t('row.copied')}` : t('row.copy')}
            </button>
          </div>
          {files(t('row.code'), run.code, false)}
          {files(t('row.inputs'), run.inputs, props.openable)}
          {files(t('row.outputs'), run.outputs, props.openable)}
          {!(run.outputs && run.outputs.length) && remote ? (
            <p className="muted">{t('row.remoteNote', { surface: run.surface === 'hpc' ? t('row.hpc') : run.surface })}</p>
          ) : null}
          {logOpen ? (
            <div className="run-log">
              <h4>stdout / stderr</h4>
              {props.log?.text === null ? (
                <p className="muted">
                  <Spinner className="spinner" aria-hidden /> {t('row.logLoading')}
                </p>
              ) : (
                <pre>{props.log?.text}</pre>
              )}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
