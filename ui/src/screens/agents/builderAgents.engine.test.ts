// The shipped "builder" and "connector-builder" agents and their three tools against the real
// engine: both load as primary agents, each allows only its own tools, a scripted call of a
// builder tool completes with the input the editor reads, and the main agent is never offered
// them once the application's configuration denies them globally.
import { copyFileSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { HistoryPartTool } from '../../agents/engine/types';
import { MODEL, RealEngine, engineInstalled } from '../../test/realEngine';

const PROFILE = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../../resources/profile');
const TOOLS = ['agent_builder_update', 'agent_builder_propose', 'connector_builder_update'];

interface Rule {
  permission: string;
  pattern: string;
  action: string;
}

const glob = (p: string, v: string) => new RegExp(`^${p.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*')}$`).test(v);
// The last rule that matches decides, as the engine evaluates them.
function decide(rules: Rule[], permission: string, pattern = '*'): string {
  let action = 'unset';
  for (const r of rules) if (glob(r.permission, permission) && glob(r.pattern, pattern)) action = r.action;
  return action;
}

describe.skipIf(!engineInstalled)('the builder agents on the real engine', () => {
  let engine: RealEngine;
  beforeAll(async () => {
    engine = await RealEngine.start();
    engine.kill();
    // What the application's configuration holds: every tool allowed by the approval mode,
    // the builder tools denied for every agent but the ones whose own rules allow them.
    await engine.configAccessor().patch({ permission: { '*': 'allow', ...Object.fromEntries(TOOLS.map((t) => [t, 'deny'])) } });
    for (const [from, to] of [
      ['agent', 'agent'],
      ['tool', 'tool'],
    ] as const) {
      mkdirSync(join(engine.folder, 'config/opencode', to), { recursive: true });
      for (const file of readdirSync(join(PROFILE, from))) copyFileSync(join(PROFILE, from, file), join(engine.folder, 'config/opencode', to, file));
    }
    await engine.startEngine();
  }, 180000);
  afterAll(() => engine?.dispose());

  test('both load as primary agents and each allows only its own tools', async () => {
    const agents = (await engine.get('/agent')) as { name: string; mode: string; permission: Rule[] }[];
    const rules = (name: string) => {
      const agent = agents.find((a) => a.name === name);
      expect(agent, `${name} in ${JSON.stringify(agents.map((a) => a.name))}`).toBeDefined();
      expect(agent!.mode).toBe('primary');
      return agent!.permission;
    };
    const table = Object.fromEntries(
      ['builder', 'connector-builder', 'build'].map((name) => [name, Object.fromEntries([...TOOLS, 'bash'].map((t) => [t, decide(rules(name), t)]))]),
    );
    expect(table).toEqual({
      builder: { agent_builder_update: 'allow', agent_builder_propose: 'allow', connector_builder_update: 'deny', bash: 'deny' },
      'connector-builder': { agent_builder_update: 'deny', agent_builder_propose: 'deny', connector_builder_update: 'allow', bash: 'ask' },
      build: { agent_builder_update: 'deny', agent_builder_propose: 'deny', connector_builder_update: 'deny', bash: 'allow' },
    });
    const ids = (await engine.get('/experimental/tool/ids')) as string[];
    for (const tool of TOOLS) expect(ids, tool).toContain(tool);
  }, 120000);

  // One turn through the engine's message route, answered when the turn has ended.
  const turn = async (agent: string, text: string): Promise<{ info: { finish?: string }; parts: HistoryPartTool[] }[]> => {
    const dir = `directory=${encodeURIComponent(engine.workspace)}`;
    const post = async (path: string, body: unknown) => {
      const answer = await fetch(`${engine.baseUrl}${path}?${dir}`, {
        method: 'POST',
        headers: { ...engine.headers(), 'content-type': 'application/json' },
        body: JSON.stringify(body),
        signal: AbortSignal.timeout(170000),
      });
      expect(answer.ok, `${path}: ${answer.status}`).toBe(true);
      return answer.json() as Promise<{ id: string }>;
    };
    const session = await post('/session', {});
    const [providerID, modelID] = MODEL.split('/');
    await post(`/session/${session.id}/message`, { agent, model: { providerID, modelID }, parts: [{ type: 'text', text }] });
    const answer = await fetch(`${engine.baseUrl}/session/${session.id}/message?${dir}`, { headers: engine.headers() });
    return (await answer.json()) as { info: { finish?: string }; parts: HistoryPartTool[] }[];
  };

  test('a builder tool call completes with the input the editor reads; the main agent is never offered it', async () => {
    const input = { editor_draft: JSON.stringify({ name: 'Counter', description: 'Counts cells.', skills: [], instructions: '' }), editor_revision: 'rev-1' };
    const messages = await turn('builder', `CALL:agent_builder_update ${JSON.stringify(input)}`);
    const call = messages.flatMap((m) => m.parts).find((p) => p.type === 'tool' && p.tool === 'agent_builder_update');
    expect(call, JSON.stringify(messages.map((m) => m.parts))).toBeDefined();
    expect(call!.state.status).toBe('completed');
    expect(call!.state.input).toEqual(input);
    expect(call!.state.output).toMatch(/saves it themselves/);

    const marker = 'main-agent-tools-check';
    await turn('build', `CALL:agent_builder_propose {} ${marker}`);
    const offered = readFileSync(join(engine.folder, 'model-requests.jsonl'), 'utf8')
      .split('\n')
      .filter((l) => l.includes(marker))
      .flatMap((l) => ((JSON.parse(l) as { tools?: { function?: { name?: string } }[] }).tools ?? []).map((t) => t.function?.name));
    expect(offered.length).toBeGreaterThan(0);
    for (const tool of TOOLS) expect(offered, tool).not.toContain(tool);
  }, 360000);
});
