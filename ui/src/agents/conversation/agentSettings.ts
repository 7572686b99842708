// Selections of outside-agent conversations (model, reasoning level and the like) and the
// model catalogs of account agents. A selection made while a turn runs waits in
// `pendingAcpSettings` and is applied when the turn ends, so a running turn never changes
// model under its feet; a draft's selections are applied to its conversation once created.
import { agentAccountCatalogCwd } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { bindingOf, readBindings, writeBindings } from '../acp/bindings';
import type { AcpRuntime, ConfigOption } from '../acp/runtime';
import { debugLog, useEngineStore } from '../engineStore';
import { conversationPorts } from '../ports';

export interface PendingSettings {
  role?: string | null;
  options: Record<string, string>;
}

export interface AcpCatalog {
  status: 'loading' | 'ready' | 'error';
  options?: ConfigOption[];
  error?: string;
}

export interface AgentSettingsState {
  acpConfigOptions: Record<string, ConfigOption[]>;
  pendingAcpSettings: Record<string, PendingSettings>;
  acpCatalogs: Record<string, AcpCatalog>;
  // Selections chosen in a draft before its conversation exists.
  draftAcpOptions: Record<string, Record<string, string>>;
  setAcpConfigOption(key: string, configId: string, value: string): Promise<void>;
  applyPendingAcpSettings(sessionId: string): Promise<boolean>;
  loadAcpCatalog(agentId: string, force?: boolean): Promise<AcpCatalog>;
  // Drops what is known of an account's models, before it is disconnected or signed in
  // again, so no menu offers a catalogue the account may no longer have.
  forgetAcpCatalog(agentId: string): void;
  // The model selections an account offers a delegated task, read with `modelConfig` applied,
  // so each answer carries the current value of every selection for that configuration.
  delegationOptions(accountId: string, modelConfig: Record<string, string>, force?: boolean): Promise<ConfigOption[]>;
}

interface Host extends AgentSettingsState {
  acpSelecting: Record<string, boolean>;
  sendingSessions: Record<string, boolean>;
  sessionJobAgents: Record<string, string>;
  draftAgents: Record<string, string>;
  error: string | null;
  pausePromptQueue(sessionId: string): void;
}

type Set = (partial: Partial<Host>) => void;
type Get = () => Host;

const ACCOUNT = /^cli-(claude-code|codex)~[A-Za-z0-9_-]{1,128}$/;
const catalogLoads = new Map<string, Promise<AcpCatalog>>();
const delegationLoads = new Map<string, Promise<ConfigOption[]>>();
// Selections a delegated task may change; the others belong to the role.
const DELEGABLE = new Set(['model', 'model_config', 'thought_level', 'reasoning']);
const delegable = (o: ConfigOption) => DELEGABLE.has(o.category) || DELEGABLE.has(o.id);

// The runtime of an agent, started when asked; the agent hosts are the store's ports.
async function runtimeOf(agentId: string, start: boolean): Promise<AcpRuntime | undefined> {
  const agents = conversationPorts();
  return start ? agents.startAgent(agentId) : agents.agentRuntime(agentId);
}

export function agentSettingsSlice(set: Set, get: Get): AgentSettingsState {
  const busy = (id: string) => useEngineStore.getState().runningSessions[id] === true || !!get().sendingSessions[id];

  async function apply(sessionId: string, runtime: AcpRuntime, options: Record<string, string>): Promise<void> {
    set({ acpSelecting: { ...get().acpSelecting, [sessionId]: true } });
    try {
      await runtime.applyConfigOptions(sessionId, options);
    } finally {
      const selecting = { ...get().acpSelecting };
      delete selecting[sessionId];
      set({ acpSelecting: selecting, acpConfigOptions: { ...get().acpConfigOptions, [sessionId]: runtime.configOptionsFor(sessionId) } });
    }
  }

  return {
    acpConfigOptions: {},
    pendingAcpSettings: {},
    acpCatalogs: {},
    draftAcpOptions: {},

    async setAcpConfigOption(key, configId, value) {
      const binding = bindingOf(key);
      if (!binding) {
        // A draft: the choice must be one the account's catalog offers.
        const agentId = get().draftAgents[key];
        const catalog = agentId ? get().acpCatalogs[agentId] : undefined;
        if (!agentId || catalog?.status !== 'ready') throw new Error('Only a new conversation can select an account model here.');
        const option = catalog.options?.find((o) => o.id === configId);
        if (!option?.options.some((o) => o.value === value)) throw new Error('This selection is no longer available for this account.');
        set({ draftAcpOptions: { ...get().draftAcpOptions, [key]: { ...get().draftAcpOptions[key], [configId]: value } } });
        return;
      }
      const runtime = await runtimeOf(binding.agentId, false);
      if (!runtime || runtime.getStatus() !== 'ready') throw new Error("This account's conversation is not connected.");
      if (get().acpSelecting[key]) throw new Error("Wait for this conversation's pending operation before changing its model.");
      if (busy(key) || runtime.isSessionBusy(key)) {
        const pending = get().pendingAcpSettings[key] ?? { options: {} };
        set({ pendingAcpSettings: { ...get().pendingAcpSettings, [key]: { ...pending, options: { ...pending.options, [configId]: value } } } });
        return;
      }
      await apply(key, runtime, { [configId]: value });
    },

    // Applies what was chosen during the turn: a role change first, then the selections.
    // Answers false when that failed; the error is shown and the queue paused.
    async applyPendingAcpSettings(sessionId) {
      const pending = get().pendingAcpSettings[sessionId];
      if (!pending) return true;
      const rest = { ...get().pendingAcpSettings };
      delete rest[sessionId];
      set({ pendingAcpSettings: rest });
      try {
        if (pending.role !== undefined) {
          const all = readBindings(localStorage);
          if (all[sessionId]) {
            all[sessionId] = { ...all[sessionId], jobAgent: pending.role };
            writeBindings(localStorage, all);
          }
          const jobs = { ...get().sessionJobAgents };
          if (pending.role) jobs[sessionId] = pending.role;
          else delete jobs[sessionId];
          set({ sessionJobAgents: jobs });
        }
        if (Object.keys(pending.options).length) {
          const binding = bindingOf(sessionId);
          const runtime = binding ? await runtimeOf(binding.agentId, false) : undefined;
          if (!runtime || runtime.getStatus() !== 'ready') throw new Error("This account's conversation is not connected.");
          await apply(sessionId, runtime, pending.options);
        }
        return true;
      } catch (error) {
        set({ error: errorText(error) });
        get().pausePromptQueue(sessionId);
        return false;
      }
    },

    // The models an account offers, read once from a throw-away conversation in the folder
    // the backend names for it; a forced reload reads them again.
    loadAcpCatalog(agentId, force = false) {
      const known = get().acpCatalogs[agentId];
      if (known && known.status !== 'error' && !force) return Promise.resolve(known);
      const pending = catalogLoads.get(agentId);
      if (pending) return pending;
      const put = (c: AcpCatalog) => {
        set({ acpCatalogs: { ...get().acpCatalogs, [agentId]: c } });
        return c;
      };
      put({ status: 'loading' });
      const load = (async () => {
        if (!ACCOUNT.test(agentId) || !hostCaps.desktopWindow) return put({ status: 'error', error: 'This account is not available on this desktop.' });
        try {
          const cwd = await agentAccountCatalogCwd(agentId);
          const runtime = await runtimeOf(agentId, true);
          if (!runtime) throw new Error('no runtime');
          const options = await runtime.discoverConfigOptions(cwd);
          const models = options.filter((o) => o.category === 'model' || o.id === 'model').flatMap((o) => o.options.map((v) => v.value));
          if (!models.some((m) => m !== 'default')) return put({ status: 'error', error: 'This account did not return any selectable models.' });
          return put({ status: 'ready', options });
        } catch (error) {
          debugLog(`account catalog ${agentId}: ${errorText(error)}`);
          return put({ status: 'error', error: 'The account model catalog is unavailable.' });
        }
      })().finally(() => catalogLoads.delete(agentId));
      catalogLoads.set(agentId, load);
      return load;
    },

    forgetAcpCatalog(agentId) {
      const catalogs = { ...get().acpCatalogs };
      delete catalogs[agentId];
      catalogLoads.delete(agentId);
      set({ acpCatalogs: catalogs });
    },

    delegationOptions(accountId, modelConfig, force = false) {
      const key = `${accountId}\n${JSON.stringify(Object.entries(modelConfig).sort(([a], [b]) => a.localeCompare(b)))}`;
      const known = delegationLoads.get(key);
      if (known && !force) return known;
      const load = (async () => {
        if (!ACCOUNT.test(accountId) || !hostCaps.desktopWindow) throw new Error('This account is not available on this desktop.');
        const cwd = await agentAccountCatalogCwd(accountId);
        const runtime = await runtimeOf(accountId, true);
        if (!runtime) throw new Error('This account is not available on this desktop.');
        const options = (await runtime.discoverConfigOptions(cwd, modelConfig)).filter(delegable);
        if (!options.some((o) => o.options.length > 0)) throw new Error('This account did not return any selectable models.');
        return options;
      })();
      delegationLoads.set(key, load);
      // A failed read is not kept: the next request asks again.
      load.catch(() => delegationLoads.get(key) === load && delegationLoads.delete(key));
      return load;
    },
  };
}
