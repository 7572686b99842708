// The real agent engine for interface tests: `opencode serve` on a loopback port with a
// password, its home and XDG folders in a private temporary folder, and its only model a
// custom OpenAI-compatible provider served by the scripted fake model server of tests/acp.
// Tests skip themselves when the engine is not installed (scripts/setup installs it).
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
export const ENGINE_BINARY = join(ROOT, 'tools/engine/node_modules/opencode-ai/bin/opencode.exe');
export const MODEL_SERVER = join(ROOT, 'tests/acp/fake_model_server.py');
export const MCP_OAUTH_SERVER = join(ROOT, 'tests/fake_mcp_oauth/fake_mcp_oauth_server.py');
export const engineInstalled = existsSync(ENGINE_BINARY);

export const MODEL = 'fake/fake-model';

// An engine that ended before it answered its health route, with what it said.
class EngineEnded extends Error {
  constructor(code: number, said: string) {
    const text = said.replace(/\x1b\[[0-9;]*m/g, '').trim();
    super(`The engine ended before it was ready (${code})${text ? `: ${text}` : '.'}`);
  }
}

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

function firstLine(child: ChildProcess, what = 'The fake model server'): Promise<string> {
  return new Promise((done, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error(`${what} did not print its port within 20 s.`)), 20000);
    child.stdout?.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        done(text.slice(0, end).trim());
      }
    });
    child.once('exit', () => fail(new Error(`${what} ended before printing its port.`)));
  });
}

function stop(child: ChildProcess | undefined): void {
  if (child?.pid && child.exitCode === null) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
}

// The loopback tool server that answers only signed-in clients, with its own sign-in
// service (tests/fake_mcp_oauth): its address, the steps it logged, and a stop.
export interface FakeMcpOAuth {
  base: string;
  steps(): { event: string; [key: string]: unknown }[];
  stop(): void;
}

export async function startFakeMcpOAuth(folder: string): Promise<FakeMcpOAuth> {
  const log = join(folder, 'mcp-oauth.jsonl');
  const child = spawn('python3', [MCP_OAUTH_SERVER, '--log', log], { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  try {
    const port = Number(await firstLine(child, 'The fake sign-in tool server'));
    return {
      base: `http://127.0.0.1:${port}`,
      steps: () =>
        existsSync(log)
          ? readFileSync(log, 'utf8')
              .split('\n')
              .filter((l) => l.trim())
              .map((l) => JSON.parse(l) as { event: string })
          : [],
      stop: () => stop(child),
    };
  } catch (error) {
    stop(child);
    throw error;
  }
}

export class RealEngine {
  readonly folder: string;
  readonly workspace: string;
  readonly password = randomBytes(12).toString('hex');
  baseUrl = '';
  modelPort = 0;
  private engine?: ChildProcess;
  private modelServer?: ChildProcess;
  private enginePort = 0;

  private constructor() {
    this.folder = mkdtempSync(join(tmpdir(), 'engine-ui-'));
    this.workspace = join(this.folder, 'workspace');
    for (const sub of ['home', 'config/opencode', 'data', 'cache', 'state', 'workspace', 'bin']) {
      mkdirSync(join(this.folder, sub), { recursive: true });
    }
    // The system browser of this engine only notes the addresses it is asked to open; a
    // test that plays the person reads them with `openedUrls`.
    writeFileSync(join(this.folder, 'bin/xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(this.folder, 'opened-urls.txt')}'\n`, { mode: 0o755 });
  }

  // Every address the engine asked the system browser to open, in order.
  openedUrls(): string[] {
    const file = join(this.folder, 'opened-urls.txt');
    return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  }

  // `extra` adds members to the configuration (tool servers, say) before the engine starts.
  static async start(extra: Record<string, unknown> = {}): Promise<RealEngine> {
    const engine = new RealEngine();
    try {
      await engine.startModelServer();
      engine.writeConfig(extra);
      // A port found free can be taken by another suite's server before the engine binds
      // it; the engine then ends at once, and the first start tries again on another port.
      for (let attempt = 1; ; attempt++) {
        engine.enginePort = await freePort();
        try {
          await engine.startEngine();
          return engine;
        } catch (error) {
          if (!(error instanceof EngineEnded) || attempt === 3) throw error;
        }
      }
    } catch (error) {
      engine.dispose();
      throw error;
    }
  }

  private async startModelServer(): Promise<void> {
    this.modelServer = spawn('python3', [MODEL_SERVER, '--log', join(this.folder, 'model-requests.jsonl')], {
      stdio: ['ignore', 'pipe', 'ignore'],
      detached: true,
    });
    this.modelPort = Number(await firstLine(this.modelServer));
  }

  config: Record<string, unknown> = {};

  private writeConfig(extra: Record<string, unknown>): void {
    const config = {
      provider: {
        fake: {
          npm: '@ai-sdk/openai-compatible',
          name: 'Fake',
          options: { baseURL: `http://127.0.0.1:${this.modelPort}/v1`, apiKey: 'loopback' },
          models: { 'fake-model': { name: 'Fake model', tool_call: true } },
        },
      },
      model: MODEL,
      small_model: MODEL,
      autoupdate: false,
      share: 'disabled',
      permission: { bash: 'ask', edit: 'allow' },
      // The reviewer the background review runs; the fake model answers its prompt with a
      // review block.
      agent: { reviewer: { description: 'Reviews finished work', mode: 'primary', prompt: 'You review work.' } },
      // A slash command whose expanded template the fake model answers.
      command: { 'say-back': { description: 'Says its arguments back', template: 'SAY:expanded $ARGUMENTS' } },
      ...extra,
    };
    this.config = config;
    writeFileSync(join(this.folder, 'config/opencode/opencode.json'), JSON.stringify(config));
  }

  get configFile(): string {
    return join(this.folder, 'config/opencode/opencode.json');
  }

  // A configuration accessor on this engine's file, merging a patch as the backend does
  // (objects member by member, anything else replaced).
  configAccessor(): { read(): Promise<Record<string, unknown>>; patch(p: Record<string, unknown>): Promise<void> } {
    const merge = (a: unknown, b: unknown): unknown => {
      if (!b || typeof b !== 'object' || Array.isArray(b) || !a || typeof a !== 'object' || Array.isArray(a)) return b;
      const out: Record<string, unknown> = { ...(a as Record<string, unknown>) };
      for (const [k, v] of Object.entries(b)) out[k] = merge(out[k], v);
      return out;
    };
    return {
      read: async () => JSON.parse(readFileSync(this.configFile, 'utf8')) as Record<string, unknown>,
      patch: async (p) => writeFileSync(this.configFile, JSON.stringify(merge(JSON.parse(readFileSync(this.configFile, 'utf8')), p))),
    };
  }

  // Starts (or starts again, after a kill) the engine on the same port and waits until
  // it answers its health route.
  async startEngine(): Promise<void> {
    this.baseUrl = `http://127.0.0.1:${this.enginePort}`;
    const engine = spawn(ENGINE_BINARY, ['serve', '--hostname', '127.0.0.1', '--port', String(this.enginePort)], {
      cwd: this.workspace,
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
      env: { ...this.env(), OPENCODE_SERVER_PASSWORD: this.password, OPENCODE_DISABLE_PROJECT_CONFIG: '1' },
    });
    this.engine = engine;
    // The last of what the engine wrote to its error stream, for the sentence of a start
    // that fails.
    let tail = '';
    engine.stderr?.on('data', (chunk: Buffer) => {
      tail = (tail + chunk.toString('utf8')).slice(-2000);
    });
    const deadline = Date.now() + 90000;
    for (;;) {
      try {
        const answer = await fetch(`${this.baseUrl}/global/health`, {
          headers: this.headers(),
          signal: AbortSignal.timeout(2000),
        });
        if (answer.ok) {
          // The engine answers its health route before it has read its catalog; a prompt
          // sent before then is admitted but its turn never starts.
          for (const path of ['/api/agent', '/api/model', '/api/provider']) {
            await fetch(`${this.baseUrl}${path}`, { headers: this.headers(), signal: AbortSignal.timeout(60000) });
          }
          return;
        }
      } catch {
        // Not listening yet.
      }
      if (engine.exitCode !== null) throw new EngineEnded(engine.exitCode, tail);
      if (Date.now() > deadline) throw new Error('The engine did not answer its health route within 90 seconds.');
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // The environment of an engine process of this folder: its home and XDG folders.
  env(): NodeJS.ProcessEnv {
    return {
      ...process.env,
      PATH: `${join(this.folder, 'bin')}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      HOME: join(this.folder, 'home'),
      XDG_CONFIG_HOME: join(this.folder, 'config'),
      XDG_DATA_HOME: join(this.folder, 'data'),
      XDG_CACHE_HOME: join(this.folder, 'cache'),
      XDG_STATE_HOME: join(this.folder, 'state'),
      OPENCODE_DISABLE_CLAUDE_CODE: '1',
    };
  }

  kill(): void {
    stop(this.engine);
  }

  headers(): Record<string, string> {
    return { Authorization: `Basic ${Buffer.from(`opencode:${this.password}`).toString('base64')}` };
  }

  async get(path: string): Promise<unknown> {
    const answer = await fetch(`${this.baseUrl}${path}`, { headers: this.headers() });
    return answer.json();
  }

  dispose(): void {
    stop(this.engine);
    stop(this.modelServer);
    rmSync(this.folder, { recursive: true, force: true });
  }
}

// Waits until `check` answers something other than undefined, or fails with `what`.
export async function until<T>(what: string, check: () => T | undefined | Promise<T | undefined>, ms = 60000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}.`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
