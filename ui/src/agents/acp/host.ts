// The agent protocol host of the desktop window: the `acp_*` commands and the host's line
// and exit events.
import { acpSend, acpStart, acpStop } from '../../bridge/commands';
import { listenEvent } from '../../bridge/events';
import type { AcpHost, Attachment, ExitEvent, LineEvent } from './transport';

function subscribe<T>(name: string, listener: (e: T) => void): () => void {
  let off: (() => void) | null = null;
  let cancelled = false;
  void listenEvent<T>(name, (event) => listener(event.payload)).then((unlisten) => {
    if (cancelled) unlisten();
    else off = unlisten;
  });
  return () => {
    cancelled = true;
    off?.();
  };
}

export const desktopAcpHost: AcpHost = {
  start: async (agentId, command, args, attachOnly) => {
    const a = (await acpStart(agentId, command, args, attachOnly)) as unknown as Partial<Attachment>;
    return {
      generation: String(a.generation ?? ''),
      clientId: String(a.clientId ?? ''),
      sequence: Number(a.sequence ?? 0),
      frames: Array.isArray(a.frames) ? a.frames : [],
      truncated: a.truncated === true,
    };
  },
  send: (agentId, generation, clientId, line, context) => acpSend(agentId, generation, clientId, line, context),
  stop: (agentId, generation, clientId) => acpStop(agentId, generation, clientId),
  onLine: (listener) => subscribe<LineEvent>('acp:line', listener),
  onExit: (listener) => subscribe<ExitEvent>('acp:exit', listener),
};
