// A scripted outside agent behind a journalling host: it answers `initialize` with the
// given capabilities and every other request through `answer`, which may push updates
// before its reply. `sent` keeps every line the client wrote.
import type { AcpHost, JournalFrame, LineEvent } from '../agents/acp/transport';

export function scriptedHost(
  capabilities: object,
  answer: (method: string, params: Record<string, unknown>, push: (m: object) => void) => object,
  agentId = 'cli-codex~w',
) {
  const rpc = (message: object) => JSON.stringify({ jsonrpc: '2.0', ...message });
  const lines = new Set<(e: LineEvent) => void>();
  const sent: { method?: string; params?: Record<string, unknown> }[] = [];
  let sequence = 0;
  const push = (m: object) => {
    sequence += 1;
    for (const l of lines) l({ agentId, generation: '00000000000000000000000000000001', sequence, line: rpc(m) });
  };
  const host: AcpHost = {
    start: async () => ({ generation: '00000000000000000000000000000001', clientId: 'c1', sequence: 0, frames: [] as JournalFrame[], truncated: false }),
    send: async (_a, _g, _c, line) => {
      const m = JSON.parse(line) as { id?: number; method?: string; params?: Record<string, unknown> };
      sent.push(m);
      if (m.id === undefined || !m.method) return;
      const id = m.id;
      const method = m.method;
      queueMicrotask(() => {
        if (method === 'initialize') return push({ id, result: { protocolVersion: 1, agentCapabilities: capabilities } });
        push({ id, ...answer(method, m.params ?? {}, push) });
      });
    },
    stop: async () => {},
    onLine: (l) => {
      lines.add(l);
      return () => lines.delete(l);
    },
    onExit: () => () => {},
  };
  return { host, sent };
}
