// The shipped "experiment" agent against the real engine: it loads as a primary agent (the
// engine refuses a prompt naming an agent it does not know, and falls back to its default
// for a subagent) whose rules allow the question tool, which the engine denies to agents it
// does not ship unless they allow it themselves.
import { copyFileSync, mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { RealEngine, engineInstalled } from '../test/realEngine';

const PROFILE = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../resources/profile/agent/experiment.md');

interface Rule {
  permission: string;
  pattern: string;
  action: string;
}

describe.skipIf(!engineInstalled)('the experiment agent on the real engine', () => {
  let engine: RealEngine;
  beforeAll(async () => {
    engine = await RealEngine.start();
    engine.kill();
    mkdirSync(join(engine.folder, 'config/opencode/agent'), { recursive: true });
    copyFileSync(PROFILE, join(engine.folder, 'config/opencode/agent/experiment.md'));
    await engine.startEngine();
  }, 180000);
  afterAll(() => engine?.dispose());

  test('is a primary agent that may ask questions and use skills', async () => {
    const agents = (await engine.get('/agent')) as { name: string; mode: string; permission: Rule[] }[];
    const agent = agents.find((a) => a.name === 'experiment');
    expect(agent, JSON.stringify(agents.map((a) => a.name))).toBeDefined();
    expect(agent!.mode).toBe('primary');
    const glob = (p: string, v: string) => new RegExp(`^${p.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*')}$`).test(v);
    const decide = (permission: string, pattern = '*') => {
      let action = 'unset';
      for (const r of agent!.permission) if (glob(r.permission, permission) && glob(r.pattern, pattern)) action = r.action;
      return action;
    };
    expect({ question: decide('question'), skill: decide('skill', 'experiment-tracking') }).toEqual({ question: 'allow', skill: 'allow' });
  });
});
