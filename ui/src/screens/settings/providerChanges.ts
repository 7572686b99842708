// What every change to the engine's providers shares: one change at a time, the engine
// started again when its configuration file changed, and the default model settled on
// one the engine still offers.
import { getClient, useEngineStore } from '../../agents/engineStore';
import { stopRuntime } from '../../bridge/commands';
import { toast } from '../../base/toastStore';
import { fallbackDefault } from './defaultModel';
import { customIdsFromConfig } from './settingsLogic';

let providerChain: Promise<unknown> = Promise.resolve();

// Changes to providers run one at a time, from every card of the page.
export function oneAtATime<T>(work: () => Promise<T>): Promise<T> {
  const next = providerChain.then(work, work);
  providerChain = next.catch(() => undefined);
  return next;
}

// The providers written into the engine configuration by the person (custom endpoints).
export async function customProviderIds(): Promise<string[]> {
  const client = getClient();
  if (!client) return [];
  return customIdsFromConfig(await client.readConfig());
}

// The engine reads its configuration file only when it starts, and a restart asked of the
// backend keeps an engine that still answers; so after the file changed the engine is
// ended and the reconnection starts it again on the new file.
export async function restartEngine(): Promise<void> {
  await stopRuntime();
  await useEngineStore.getState().reconnect();
}

// After a provider change the catalogue is read again; a default model no longer offered
// gives way to another of its provider, else to the first one left.
export async function settleDefault(t: (key: 'page.models.fallback', o: { old: string; model: string }) => string): Promise<void> {
  const store = useEngineStore.getState();
  await store.loadCatalog();
  const { catalog } = useEngineStore.getState();
  const old = catalog.defaultModel ? `${catalog.defaultModel.providerID}/${catalog.defaultModel.id}` : null;
  const next = fallbackDefault(old, catalog.providers);
  if (!old || !next) return;
  await useEngineStore.getState().setDefaultModel(next.key);
  toast.success(t('page.models.fallback', { old, model: next.name }));
}
