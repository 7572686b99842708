// The shipped "workflow-builder" agent against the real engine: it loads as a primary agent
// whose rules deny edits, the shell, web fetches, delegation and every other tool, keep
// reads and allow the question tool; and a scripted shell call in its turn is refused even
// when the person's approval mode would allow every tool.
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { EngineClient } from '../agents/engine/client';
import { MODEL, RealEngine, engineInstalled, until } from '../test/realEngine';

const PROFILE = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../resources/profile/agent/workflow-builder.md');

interface Rule {
  permission: string;
  pattern: string;
  action: string;
}

describe.skipIf(!engineInstalled)('the workflow-builder agent on the real engine', () => {
  let engine: RealEngine;
  beforeAll(async () => {
    engine = await RealEngine.start();
    // The engine start deploys the shipped profiles into the engine's agent folder; here the
    // engine is started again with the file in the same place.
    engine.kill();
    // The approval mode that allows every tool: the agent's own rules must still refuse.
    await engine.configAccessor().patch({ permission: { '*': 'allow', bash: 'allow', edit: 'allow' } });
    mkdirSync(join(engine.folder, 'config/opencode/agent'), { recursive: true });
    copyFileSync(PROFILE, join(engine.folder, 'config/opencode/agent/workflow-builder.md'));
    await engine.startEngine();
  }, 180000);
  afterAll(() => engine?.dispose());

  test('is listed as a primary agent with rules that only read and ask', async () => {
    const agents = (await engine.get('/agent')) as { name: string; mode: string; permission: Rule[] }[];
    const builder = agents.find((a) => a.name === 'workflow-builder');
    expect(builder, JSON.stringify(agents.map((a) => a.name))).toBeDefined();
    expect(builder!.mode).toBe('primary');
    // The last rule that matches decides, as the engine evaluates them.
    const decide = (permission: string, pattern = '*') => {
      const glob = (p: string, v: string) => new RegExp(`^${p.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*')}$`).test(v);
      let action = 'unset';
      for (const r of builder!.permission) if (glob(r.permission, permission) && glob(r.pattern, pattern)) action = r.action;
      return action;
    };
    expect({
      edit: decide('edit'),
      bash: decide('bash'),
      webfetch: decide('webfetch'),
      task: decide('task'),
      mcp: decide('someserver_sometool'),
      read: decide('read', 'notes.md'),
      question: decide('question'),
    }).toEqual({ edit: 'deny', bash: 'deny', webfetch: 'deny', task: 'deny', mcp: 'deny', read: 'allow', question: 'allow' });
  });

  test('a scripted shell call in its turn never runs, even when every tool is allowed', async () => {
    const client = new EngineClient({ baseUrl: engine.baseUrl, password: engine.password, directory: engine.workspace, config: engine.configAccessor() });
    await client.connect();
    try {
      const id = await client.createSession('creator');
      await client.bindTurn(id, 'workflow-builder', MODEL);
      const marker = join(engine.workspace, 'made-by-the-creator');
      await client.sendPrompt(id, `RUN:touch ${marker}`);
      const messages = await until(
        'the end of the creator turn',
        async () => {
          const list = await client.getMessages(id);
          const last = list[list.length - 1];
          return last?.role === 'assistant' && last.completed ? list : undefined;
        },
        170000,
      );
      const tools = messages.flatMap((m) => m.parts).filter((p) => (p as { type: string }).type === 'tool');
      expect(tools).toEqual([]);
      expect(existsSync(marker)).toBe(false);
      // The engine never offered the model a tool that changes or runs anything.
      const requests = readFileSync(join(engine.folder, 'model-requests.jsonl'), 'utf8')
        .split('\n')
        .filter((l) => l.includes('made-by-the-creator'))
        .map((l) => JSON.parse(l) as { tools?: { function?: { name?: string } }[] });
      const offered = new Set(requests.flatMap((r) => (r.tools ?? []).map((t) => t.function?.name)));
      expect(requests.length).toBeGreaterThan(0);
      for (const name of ['bash', 'edit', 'write', 'webfetch', 'task']) expect(offered.has(name), name).toBe(false);
      expect(offered.has('read')).toBe(true);
      expect(offered.has('question')).toBe(true);
    } finally {
      client.close();
    }
  }, 180000);
});
