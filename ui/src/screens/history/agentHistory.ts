// Reads an outside agent's conversation for the export. The messages come from the account
// the conversation is bound to; when its agent or folder changes during the read they may
// belong to another account, so the read is refused rather than written into a file.
import { readBindings, type Binding } from '../../agents/acp/bindings';
import { acpRuntime, startAcpAgent } from '../../agents/acp/agents';
import type { HistoryMessage } from '../../agents/engine/types';
import { ownershipRefusal } from './historyLogic';

const bindingOf = (id: string): Binding | undefined => {
  try {
    return readBindings(localStorage)[id];
  } catch {
    return undefined;
  }
};

export async function readSessionHistory(id: string): Promise<HistoryMessage[]> {
  const before = bindingOf(id);
  const missing = ownershipRefusal(before, before);
  if (missing || !before) throw new Error(missing ?? '');
  let agent = acpRuntime(before.agentId);
  if (!agent) agent = await startAcpAgent(before.agentId).catch(() => undefined);
  if (!agent) throw new Error("The conversation's engine is unavailable.");
  const messages = await agent.getMessages(id, before.directory);
  const changed = ownershipRefusal(before, bindingOf(id));
  if (changed) throw new Error(changed);
  return messages;
}
