import { test } from 'vitest';
import { writeFileSync } from 'node:fs';
import { MODEL, RealEngine, until } from '../../test/realEngine';
import { EngineClient } from './client';
test('scratch', async () => {
  const engine = await RealEngine.start();
  try {
    const client = new EngineClient({ baseUrl: engine.baseUrl, password: engine.password, directory: engine.workspace });
    const events: any[] = [];
    client.onEvent((e) => events.push(e));
    await client.connect();
    const id = await client.createSession();
    await client.bindModel(id, MODEL);
    await client.sendPrompt(id, 'SAY:first turn PARENT-MARK');
    await until('idle', () => events.find((e) => e.type === 'session.idle' && e.sessionId === id), 170000);
    const other = await client.createSession();
    const h = await fetch(`${engine.baseUrl}/sync/history?directory=${encodeURIComponent(engine.workspace)}`, { method: 'POST', headers: { ...engine.headers(), 'Content-Type': 'application/json' }, body: JSON.stringify({ [other]: 2147483647 }) });
    const rows = await h.json();
    writeFileSync('/tmp/eui-doc/history.json', JSON.stringify({ id, other, rows }, null, 1));
  } finally {
    engine.dispose();
  }
}, 200000);
