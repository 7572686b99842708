// The conversation store over a scripted engine: a desktop window whose backend answers the
// folder and runtime questions, an engine client whose requests are recorded and answered
// by `answer`, and `feed` to push one engine event of conversation "s1".
import type { EngineEvent } from '../agents/engine/events';
import { installWindow } from './fakeWindow';

export interface Sent {
  method: string;
  url: string;
  body: string;
}

export async function scriptedStore(
  answer: (r: Sent) => Response = () => new Response('{"data":{}}', { status: 200, headers: { 'content-type': 'application/json' } }),
) {
  const host = installWindow({ desktop: true });
  host.answers.set('workspace_path', () => '/w');
  host.answers.set('runtime_failure', () => ({ exits: 0, message: '' }));
  await (await import('../i18n')).initTexts();
  const engine = await import('../agents/engineStore');
  const { EngineClient } = await import('../agents/engine/client');
  const sent: Sent[] = [];
  const fetchImpl = async (url: string, init?: RequestInit) => {
    const r = { method: init?.method ?? 'GET', url, body: String(init?.body ?? '') };
    if (/\/event(\?|$)/.test(url)) return new Response(new ReadableStream(), { status: 200 });
    sent.push(r);
    return answer(r);
  };
  // The scripted engine speaks the `/api` family (its events are fed in that shape); the
  // root turn road is tested against the real engine.
  (await import('../agents/ports')).installConversationPorts({ engineClient: (s) => new EngineClient({ ...s, fetch: fetchImpl, turnRoad: 'api' }) });
  const store = await import('../agents/runtimeStore');
  await engine.useEngineStore.getState().connectRetry(1);
  await new Promise((r) => setTimeout(r, 0));
  const feed = (type: string, data: Record<string, unknown>) =>
    engine.getClient()!.receive({ type, location: { directory: '/w' }, data: { sessionID: 's1', assistantMessageID: 'a1', ...data } } as EngineEvent);
  return { engine, store, sent, feed, host };
}
