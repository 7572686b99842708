// The model a conversation (or a draft) runs on, as the composer's tools show it: its own
// choice, else its job agent's configured model, else what the engine recorded for it,
// else the default model; with the catalog's entry for that model when it is listed.
import { useEngineStore } from '../../agents/engineStore';
import { useShallow } from 'zustand/react/shallow';
import { useRuntimeStore } from '../../agents/runtimeStore';
import type { ProviderGroup } from '../../agents/engine/client';
import { currentModelKey } from './models';

export type CatalogModel = ProviderGroup['models'][number] & { key: string };

export function useCurrentModel(
  sessionId: string | null,
  draftKey: string,
): { key: string | null; chosen: string | undefined; model: CatalogModel | undefined } {
  const providers = useEngineStore((s) => s.catalog.providers);
  const fallback = useEngineStore((s) => s.catalog.defaultModel);
  const chosen = useRuntimeStore((s) => (sessionId ? s.sessionModels[sessionId] : undefined));
  const recorded = useRecordedModel(sessionId);
  const jobAgent = useRuntimeStore((s) => s.sessionJobAgents[sessionId ?? draftKey]);
  const agentModel = useEngineStore((s) => (jobAgent ? s.agentModels[jobAgent] : undefined));
  const key = currentModelKey(chosen, recorded, fallback, agentModel);
  const model = key ? findModel(providers, key) : undefined;
  return { key, chosen, model };
}

// The model the engine recorded for a conversation. The row is new each time the list is
// read again after a turn; its model, read field by field, stays the same.
export function useRecordedModel(sessionId: string | null) {
  return useRuntimeStore(useShallow((s) => (sessionId ? s.sessions.find((x) => x.id === sessionId)?.model : undefined)));
}

function findModel(providers: readonly ProviderGroup[], key: string): CatalogModel | undefined {
  for (const p of providers) {
    for (const m of p.models) if (`${p.id}/${m.id}` === key) return { ...m, key };
  }
  return undefined;
}
