// Every recorded version of a file, newest first, with the code, environment and
// conversation that produced it, and a prompt that asks an agent to reproduce it.
import { Suspense, useEffect, useState } from 'react';
import { useTranslation } from '../i18n';
import { useNavigate } from 'react-router';
import { listProvenance, readEnvLockfile, type ProvenanceRecord, type RunRecord } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { artifactEnvLockfile, artifactHistory, findRun } from '../bridge/runsClient';
import { reproducePrompt } from '../runs/runFormat';
import { useUiStore } from '../shell/uiStore';
import * as V from '../viewers';
import { defaultLanguage } from './kinds';
import { versionPrompt } from './previewLogic';

export function HistoryPanel({ workspace, path }: { workspace: string | null; path: string }) {
  const { t, i18n } = useTranslation('inspector');
  const [versions, setVersions] = useState<ProvenanceRecord[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<number | null>(null);

  useEffect(() => {
    let live = true;
    setVersions(null);
    setError(null);
    const read = workspace ? artifactHistory(workspace, path) : listProvenance(path);
    read.then(
      (list) => live && setVersions([...(list as ProvenanceRecord[])].reverse()),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [workspace, path]);

  const when = (ts: number) => new Date(ts * 1000).toLocaleString(i18n.language, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

  return (
    <div className="fv-history">
      <h3>{t('filePreview.historyTitle')}</h3>
      {error ? <p className="error">{error}</p> : null}
      {!error && versions === null ? <p className="muted">{t('filePreview.historyLoading')}</p> : null}
      {versions && versions.length === 0 ? (
        <p className="muted">
          {t('filePreview.historyEmptyBefore')} <code>{path}</code>
          {t('filePreview.historyEmptyAfter')}
        </p>
      ) : null}
      <ul>
        {(versions ?? []).map((v) => (
          <li key={v.version}>
            <button type="button" className="link" aria-expanded={open === v.version} onClick={() => setOpen(open === v.version ? null : v.version)}>
              v{v.version} · {v.tool} · {when(v.ts)}
            </button>
            {open === v.version ? <VersionDetail version={v} path={path} workspace={workspace} /> : null}
          </li>
        ))}
      </ul>
    </div>
  );
}

function VersionDetail({ version: v, path, workspace }: { version: ProvenanceRecord; path: string; workspace: string | null }) {
  const { t } = useTranslation('inspector');
  const navigate = useNavigate();
  const [lockfile, setLockfile] = useState<string | null>(null);
  const [run, setRun] = useState<RunRecord | null>(null);

  useEffect(() => {
    if (!v.runId || v.content) return;
    let live = true;
    void findRun(v.runId).then((found) => live && setRun(found));
    return () => {
      live = false;
    };
  }, [v.runId, v.content]);

  const env = v.env;
  const envLine = env ? [env.python ? `py ${env.python}` : '', env.platform ?? '', env.app ? `app ${env.app}` : ''].filter(Boolean).join(' · ') : '';
  const packages = env?.packages;

  async function loadLockfile(hash: string) {
    try {
      setLockfile(workspace ? await artifactEnvLockfile(workspace, hash) : await readEnvLockfile(hash));
    } catch {
      setLockfile(t('filePreview.lockfileUnavailable'));
    }
  }

  function reproduce() {
    const prompt = run ? reproducePrompt(run) : versionPrompt(path, v);
    useUiStore.getState().setComposerDraft(prompt);
    void navigate(v.sessionId ? `/live/${v.sessionId}` : '/live');
  }

  return (
    <div className="fv-version">
      {v.model ? <p className="muted">{v.model}</p> : null}
      {envLine ? <p className="muted">{envLine}</p> : null}
      {packages ? (
        <button type="button" className="link" onClick={() => void loadLockfile(packages.hash)}>
          {t('filePreview.packages', { count: packages.count })}
        </button>
      ) : null}
      {lockfile !== null ? <pre>{lockfile}</pre> : null}
      {v.log ? <pre>{v.log}</pre> : null}
      <p>
        {v.content || run ? (
          <button type="button" className="link" onClick={reproduce}>
            {t('filePreview.reproduce')}
          </button>
        ) : null}
        {v.sessionId ? (
          <button type="button" className="link" onClick={() => void navigate(`/live/${v.sessionId}`)}>
            {t('filePreview.openConversation')}
          </button>
        ) : null}
      </p>
      {v.content ? (
        <Suspense fallback={<pre>{v.content}</pre>}>
          <V.CodeView text={v.content} language={defaultLanguage(path)} />
        </Suspense>
      ) : v.diff ? (
        <pre>{v.diff}</pre>
      ) : run ? (
        <p>
          {t('filePreview.producedByRunBefore')}{' '}
          <button type="button" className="link" onClick={() => void navigate(`/runs?run=${encodeURIComponent(run.runId)}`)}>
            {run.runId}
          </button>{' '}
          — <code>{run.command}</code>. {t('filePreview.producedByRunAfter')}
        </p>
      ) : (
        <p className="muted">{t('filePreview.notCaptured')}</p>
      )}
    </div>
  );
}
