// Runtime: the agent engine's status, the network proxy, the package mirrors and the
// Python interpreter of the notebook kernel.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useEngineStore } from '../../agents/engineStore';
import { getMirrorSetting, getProxySetting, pythonInterpreter, setMirrorSetting, setPythonPath, type ProxySetting } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { toast } from '../../base/toastStore';
import { Card, Dot, Row } from './Card';
import { proxyHint, validMirror, validProxyUrl } from './settingsLogic';

// The engine release the interface was built against (tools/engine/package.json).
const ENGINE_VERSION = '1.18.32';

// Proxy and mirror changes run one after another: a second change waits for the first.
let changeChain: Promise<unknown> = Promise.resolve();
function oneAtATime<T>(work: () => Promise<T>): Promise<T> {
  const next = changeChain.then(work, work);
  changeChain = next.catch(() => undefined);
  return next;
}

export function RuntimeSection() {
  return (
    <>
      <EngineCard />
      {hostCaps.desktop ? <KernelCard /> : null}
    </>
  );
}

function EngineCard() {
  const { t } = useTranslation('settings');
  const status = useEngineStore((s) => s.status);
  const model = useEngineStore((s) => s.catalog.defaultModel);
  const tone = status === 'ready' ? 'green' : status === 'error' ? 'red' : 'grey';
  const word = t(`page.runtime.status.${status}`);
  const parts = [word];
  if (status === 'ready' && model) parts.push(`${model.providerID}/${model.id}`);
  if (hostCaps.desktop) parts.push(`OpenCode ${ENGINE_VERSION}`);
  return (
    <Card title={t('page.runtime.title')} hint={t('page.runtime.hint')}>
      <Row
        title={t('page.runtime.server')}
        control={
          <span className="settings-inline" data-testid="engine-status">
            <Dot tone={tone} />
            {parts.join(' · ')}
          </span>
        }
      />
      {hostCaps.desktop ? <ProxyRow /> : null}
      {hostCaps.desktop ? <MirrorRow /> : null}
    </Card>
  );
}

function ProxyRow() {
  const { t } = useTranslation('settings');
  const setProxy = useEngineStore((s) => s.setProxySetting);
  const loadCatalog = useEngineStore((s) => s.loadCatalog);
  const [setting, setSetting] = useState<ProxySetting | null>(null);
  const [mode, setMode] = useState<ProxySetting['mode']>('system');
  const [url, setUrl] = useState('');
  const [busy, setBusy] = useState(false);
  const read = useCallback(async () => {
    const s = await getProxySetting().catch(() => null);
    if (!s) return;
    setSetting(s);
    setMode(s.mode);
    setUrl(s.url);
  }, []);
  useEffect(() => {
    void read();
  }, [read]);
  if (!setting) return null;

  const apply = async (m: ProxySetting['mode'], u: string) => {
    setBusy(true);
    try {
      await oneAtATime(async () => {
        await setProxy(m, u);
        await loadCatalog();
      });
      await read();
      toast.success(t('page.runtime.proxyApplied'));
    } catch (e) {
      toast.error(`${t('page.runtime.proxyFailed')}: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };
  const hint = proxyHint(mode, setting.effective);
  const hintText =
    hint.kind === 'direct'
      ? t('page.runtime.proxyDirect')
      : hint.kind === 'socks'
        ? t('page.runtime.socks')
        : hint.kind === 'routing'
          ? t('page.runtime.proxyRouting', { url: hint.url })
          : t('page.runtime.proxyNone');
  return (
    <Row
      title={t('page.runtime.proxy')}
      hint={<span data-testid="proxy-hint">{hintText}</span>}
      control={
        <select
          value={mode}
          disabled={busy}
          data-testid="proxy-mode"
          onChange={(e) => {
            const m = e.target.value as ProxySetting['mode'];
            setMode(m);
            if (m !== 'custom') void apply(m, '');
          }}
        >
          <option value="system">{t('page.runtime.proxySystem')}</option>
          <option value="custom">{t('page.runtime.proxyCustom')}</option>
          <option value="none">{t('page.runtime.proxyOff')}</option>
        </select>
      }
    >
      {mode === 'custom' ? (
        <form
          className="settings-inline"
          onSubmit={(e) => {
            e.preventDefault();
            if (validProxyUrl(url)) void apply('custom', url.trim());
          }}
        >
          <input
            type="text"
            className="mono"
            placeholder="http://127.0.0.1:7890"
            value={url}
            data-testid="proxy-url"
            onChange={(e) => setUrl(e.target.value)}
          />
          <button type="submit" disabled={busy || !validProxyUrl(url)} data-testid="proxy-save">
            {t('common:actions.save')}
          </button>
        </form>
      ) : null}
      {setting.restartNeeded ? (
        <p className="muted">
          {t('page.runtime.proxyRestart')}{' '}
          <button type="button" disabled={busy} onClick={() => void apply(setting.mode, setting.url)}>
            {t('page.runtime.apply')}
          </button>
        </p>
      ) : null}
    </Row>
  );
}

function MirrorRow() {
  const { t } = useTranslation('settings');
  const loadCatalog = useEngineStore((s) => s.loadCatalog);
  const [stored, setStored] = useState<{ pypi: string; python: string } | null>(null);
  const [pypi, setPypi] = useState('');
  const [python, setPython] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    getMirrorSetting()
      .then((m) => {
        if (!live || !m) return;
        setStored(m);
        setPypi(m.pypi);
        setPython(m.python);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  if (!stored) return null;
  const changed = pypi.trim() !== stored.pypi || python.trim() !== stored.python;
  const valid = validMirror(pypi) && validMirror(python);
  const save = async () => {
    setBusy(true);
    try {
      await oneAtATime(async () => {
        await setMirrorSetting(pypi, python);
        await loadCatalog();
      });
      setStored({ pypi: pypi.trim(), python: python.trim() });
      toast.success(t('page.runtime.mirrorSaved'));
    } catch (e) {
      toast.error(`${t('page.runtime.mirrorFailed')}: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Row title={t('page.runtime.mirrors')} hint={t('page.runtime.mirrorHint')}>
      <div className="settings-fields">
        <label>
          {t('page.runtime.pypi')}
          <input
            className="mono"
            type="text"
            placeholder="https://pypi.tuna.tsinghua.edu.cn/simple"
            value={pypi}
            data-testid="mirror-pypi"
            onChange={(e) => setPypi(e.target.value)}
          />
        </label>
        <label>
          {t('page.runtime.pythonMirror')}
          <input
            className="mono"
            type="text"
            placeholder="https://mirror.nju.edu.cn/github-release/indygreg/python-build-standalone"
            value={python}
            data-testid="mirror-python"
            onChange={(e) => setPython(e.target.value)}
          />
        </label>
        <button type="button" disabled={busy || !changed || !valid} onClick={() => void save()} data-testid="mirror-save">
          {t('common:actions.save')}
        </button>
      </div>
    </Row>
  );
}

interface Interpreter {
  resolved: string | null;
  source: string | null;
  error: string | null;
  configured?: string | null;
}

function KernelCard() {
  const { t } = useTranslation('settings');
  const [state, setState] = useState<Interpreter | null>(null);
  const [path, setPath] = useState('');
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  // Reads are numbered: a slow earlier read (the one made on opening, while the interpreter
  // is probed) must not overwrite what a read after a change found.
  const latest = useRef(0);
  const read = useCallback(async () => {
    const mine = ++latest.current;
    const s = (await pythonInterpreter().catch((e) => ({ resolved: null, source: null, error: errorText(e) }))) as Interpreter | null;
    if (live.current && mine === latest.current) setState(s);
  }, []);
  useEffect(() => {
    live.current = true;
    void read();
    return () => {
      live.current = false;
    };
  }, [read]);
  const change = async (next: string) => {
    setBusy(true);
    try {
      await setPythonPath(next);
      toast.success(next ? t('page.kernel.set') : t('page.kernel.cleared'));
      setPath('');
    } catch (e) {
      toast.error(`${t('page.kernel.failed')}: ${errorText(e)}`);
    } finally {
      setBusy(false);
      await read();
    }
  };
  const badge = state?.source === 'manual' ? t('page.kernel.manual') : state?.source === 'jupyter-env' ? t('page.kernel.managed') : t('page.kernel.auto');
  return (
    <Card title={t('page.kernel.title')} hint={t('page.kernel.hint')} testId="kernel-card">
      <Row
        title={
          <span className="settings-inline" data-testid="kernel-state">
            <Dot tone={state?.resolved ? 'green' : 'red'} />
            {state === null ? (
              t('page.kernel.checking')
            ) : state.resolved ? (
              <>
                <code>{state.resolved}</code> <span className="settings-badge">{badge}</span>
              </>
            ) : (
              <span className="error">{state.error ?? t('page.kernel.checking')}</span>
            )}
          </span>
        }
      >
        <form
          className="settings-inline"
          onSubmit={(e) => {
            e.preventDefault();
            if (path.trim()) void change(path.trim());
          }}
        >
          <input
            className="mono"
            type="text"
            value={path}
            placeholder={state?.configured || '/usr/bin/python3'}
            data-testid="kernel-path"
            onChange={(e) => setPath(e.target.value)}
          />
          <button type="submit" disabled={busy || !path.trim()} data-testid="kernel-use">
            {busy ? '…' : t('page.kernel.use')}
          </button>
          {state?.configured ? (
            <button type="button" disabled={busy} onClick={() => void change('')} data-testid="kernel-clear">
              {t('page.kernel.clear')}
            </button>
          ) : null}
        </form>
      </Row>
    </Card>
  );
}
