// The tool setup store of a window: one setup at a time (a catalogue connector, Jupyter or
// browser control), the backend's last progress line, and a generation raised after every
// setup so the screens that show tool state read it again.
import { create } from 'zustand';
import { getClient, useEngineStore } from '../../agents/engineStore';
import { closeAgentBrowser, forgetElabftw, removeConfigEntry, setupElabftw, setupJupyter, setupScienceMcp, startJupyter } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { watchSetupProgress } from '../../bridge/events';
import { tr, type KeysUnder } from '../../i18n';
import { toast } from '../../base/toastStore';
import { openExternal } from '../../bridge/windowHelpers';
import { BROWSER_SERVER, catalogEntry, type CatalogEntry, type ServerConfig } from './connectorsLogic';

export const ELAB_POLL_MS = 2000;
export const ELAB_WAIT_MS = 30000;
export const SIGN_IN_POLL_MS = 2000;
export const SIGN_IN_WAIT_MS = 300000;

interface ToolSetupState {
  connectorId: string | null;
  jupyterBusy: boolean;
  browserBusy: boolean;
  line: string | null;
  generation: number;
  enableConnector(id: string, key?: string, instance?: string): Promise<boolean>;
  enableJupyter(): Promise<boolean>;
  enableBrowser(config: ServerConfig): Promise<boolean>;
  disableBrowser(): Promise<boolean>;
}

const t = (key: KeysUnder<'settings:page.'>, options?: Record<string, unknown>) => tr(`settings:page.${key}`, options);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

let listening = false;
function followProgress(): void {
  if (listening) return;
  listening = true;
  void watchSetupProgress((p) => {
    if (typeof p.line === 'string' && p.line) useToolSetupStore.setState({ line: p.line });
  });
}

function client() {
  const c = getClient();
  if (!c) throw new Error(t('connectors.noClient'));
  return c;
}

// Waits until a server reports "connected"; "failed" (or, with `failOnFail` off, only the
// time limit) ends the wait unsuccessfully.
async function waitConnected(name: string, pollMs: number, limitMs: number): Promise<boolean> {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const servers = await client()
      .listMcpServers()
      .catch(() => []);
    const status = servers.find((s) => s.name === name)?.status;
    if (status === 'connected') return true;
    if (status === 'failed') return false;
    await sleep(pollMs);
  }
  return false;
}

// The remote sign-in of a tool server: the engine hands the sign-in page, the system
// browser shows it, and the server's status is watched until it connects.
export async function mcpSignIn(name: string): Promise<void> {
  const { url } = await client().startMcpOAuth(name);
  openExternal(url);
  if (!(await waitConnected(name, SIGN_IN_POLL_MS, SIGN_IN_WAIT_MS))) throw new Error(t('connectors.loginIncomplete'));
}

// The launch command of a Python package entry, from the managed Python that holds it.
export function pythonCommand(entry: CatalogEntry, python: string): string[] {
  if (entry.program) {
    const cut = Math.max(python.lastIndexOf('/'), python.lastIndexOf('\\'));
    const folder = cut >= 0 ? python.slice(0, cut + 1) : '';
    return [`${folder}${entry.program}${python.endsWith('.exe') ? '.exe' : ''}`, ...(entry.args ?? [])];
  }
  return [python, '-m', entry.module ?? '', ...(entry.args ?? [])];
}

export const useToolSetupStore = create<ToolSetupState>()((set, get) => {
  const busy = () => get().connectorId !== null || get().jupyterBusy || get().browserBusy;
  const finish = () => set((s) => ({ connectorId: null, jupyterBusy: false, browserBusy: false, line: null, generation: s.generation + 1 }));

  return {
    connectorId: null,
    jupyterBusy: false,
    browserBusy: false,
    line: null,
    generation: 0,

    async enableConnector(id, key, instance) {
      const entry = catalogEntry(id);
      if (!entry || busy()) return false;
      followProgress();
      set({ connectorId: id, line: null });
      try {
        if (entry.kind === 'python') {
          toast.success(t('connectors.settingUp', { label: entry.label }));
          const python = await setupScienceMcp(entry.package ?? '');
          const config: ServerConfig = { type: 'local', command: pythonCommand(entry, python), enabled: true };
          if (entry.keyVar && key) config.environment = { [entry.keyVar]: key };
          await client().addMcpServer(id, config);
          toast.success(t('connectors.enabled', { label: entry.label }));
          void useEngineStore.getState().loadCatalog();
        } else if (entry.kind === 'managed') {
          await enableElabftw(instance ?? '', key ?? '');
        } else if (entry.kind === 'remote') {
          await client().addMcpServer(id, { type: 'remote', url: entry.url, enabled: true });
          set({ line: t('connectors.waitingBrowser') });
          try {
            await mcpSignIn(id);
          } catch (error) {
            // A sign-in that does not finish leaves no half-configured entry behind.
            await removeConfigEntry('mcp', id).catch(() => undefined);
            throw error;
          }
          toast.success(t('connectors.enabled', { label: entry.label }));
        }
        return true;
      } catch (error) {
        toast.error(t('connectors.setupFailed', { label: entry.label, message: errorText(error) }));
        return false;
      } finally {
        finish();
      }
    },

    async enableJupyter() {
      if (busy()) return false;
      followProgress();
      set({ jupyterBusy: true, line: null });
      try {
        toast.success(t('connectors.jupyterSettingUp'));
        await setupJupyter();
        const started = await startJupyter();
        const command = started?.mcp_command;
        if (!started?.url || !started.token || !Array.isArray(command)) throw new Error('setup finished incomplete');
        await client().addMcpServer('jupyter', {
          type: 'local',
          command: command.map(String),
          enabled: true,
          environment: { JUPYTER_URL: started.url, JUPYTER_TOKEN: started.token, ALLOW_IMG_OUTPUT: 'true' },
        });
        toast.success(t('connectors.jupyterEnabled'));
        return true;
      } catch (error) {
        toast.error(t('connectors.jupyterFailed', { message: errorText(error) }));
        return false;
      } finally {
        finish();
      }
    },

    async enableBrowser(config) {
      if (busy()) return false;
      followProgress();
      set({ browserBusy: true, line: null });
      try {
        await closeAgentBrowser();
        const had = (await client().listMcpServers()).some((s) => s.name === BROWSER_SERVER);
        if (had) {
          await removeConfigEntry('mcp', BROWSER_SERVER);
          await useEngineStore.getState().reconnect();
        }
        await client().addMcpServer(BROWSER_SERVER, config);
        toast.success(t('browser.enabled'));
        return true;
      } catch (error) {
        toast.error(t('browser.failed', { message: errorText(error) }));
        return false;
      } finally {
        finish();
      }
    },

    async disableBrowser() {
      if (busy()) return false;
      set({ browserBusy: true, line: null });
      try {
        await closeAgentBrowser();
        await removeConfigEntry('mcp', BROWSER_SERVER);
        await useEngineStore.getState().reconnect();
        toast.success(t('connectors.removed', { name: t('browser.title') }));
        return true;
      } catch (error) {
        toast.error(error);
        return false;
      } finally {
        finish();
      }
    },
  };
});

// eLabFTW: the backend keeps the key and answers the adapter's command; the server is
// added with it and watched until it connects.
async function enableElabftw(instance: string, key: string): Promise<void> {
  const c = getClient();
  if (!c) throw new Error(t('connectors.reconnect'));
  const command = await setupElabftw(instance, key);
  try {
    await c.addMcpServer('elabftw', { type: 'local', command, enabled: true });
  } catch (error) {
    // The same adapter may already be configured; otherwise the stored credential goes.
    const servers = await c.readConfig().catch(() => ({}) as Record<string, unknown>);
    const mcp = (servers.mcp ?? {}) as Record<string, ServerConfig>;
    const same = Object.values(mcp).some((s) => Array.isArray(s?.command) && s.command[1] === command[1] && s.command[2] === command[2]);
    if (!same) {
      if (command[2]) await forgetElabftw(command[2]).catch(() => undefined);
      throw error;
    }
  }
  if (!(await waitConnected('elabftw', ELAB_POLL_MS, ELAB_WAIT_MS))) throw new Error(t('connectors.elabNotConnected'));
}
