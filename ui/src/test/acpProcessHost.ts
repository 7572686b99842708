// A stand-in for the backend's agent protocol host in interface tests: it starts a real
// agent process, relays its lines, and journals both directions with sequence numbers, so
// a second client can re-attach from the journal as a new window would.
import { spawn, type ChildProcess } from 'node:child_process';
import type { AcpHost, Attachment, ExitEvent, JournalFrame, LineEvent } from '../agents/acp/transport';

export class ProcessAcpHost implements AcpHost {
  private child: ChildProcess | null = null;
  private running = false;
  private ended: Promise<void> = Promise.resolve();
  // The backend names each start of an agent with 32 hexadecimal characters; so does this
  // stand-in, so that a caller treating it as a number fails here as it would there.
  private starts = 0;
  private generation = '';
  private sequence = 0;
  private clients = 0;
  readonly journal: JournalFrame[] = [];
  private lineListeners = new Set<(e: LineEvent) => void>();
  private exitListeners = new Set<(e: ExitEvent) => void>();

  constructor(
    private readonly env: NodeJS.ProcessEnv,
    private readonly cwd: string,
  ) {}

  async start(agentId: string, command: string, args: string[]): Promise<Attachment> {
    this.clients += 1;
    const clientId = `client-${this.clients}`;
    // A child killed by a signal keeps a null exit code, so its end is read from the event.
    if (this.child && this.running) {
      return { generation: this.generation, clientId, sequence: this.sequence, frames: [...this.journal], truncated: false };
    }
    this.starts += 1;
    this.generation = this.starts.toString(16).padStart(32, '0');
    this.sequence = 0;
    this.journal.length = 0;
    const child = spawn(command, args, { cwd: this.cwd, env: this.env, stdio: ['pipe', 'pipe', 'ignore'], detached: true });
    this.child = child;
    this.running = true;
    this.ended = new Promise<void>((resolve) => child.once('exit', () => ((this.running = false), resolve())));
    let buffer = '';
    child.stdout?.on('data', (chunk: Buffer) => {
      buffer += chunk.toString();
      let end = buffer.indexOf('\n');
      while (end >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        if (line.trim()) {
          this.sequence += 1;
          this.journal.push({ direction: 'in', line });
          const e = { agentId, generation: this.generation, sequence: this.sequence, line };
          for (const l of this.lineListeners) l(e);
        }
        end = buffer.indexOf('\n');
      }
    });
    const generation = this.generation;
    child.once('exit', (code) => {
      for (const l of this.exitListeners) l({ agentId, generation, reason: `the agent ended (${code})` });
    });
    return { generation, clientId, sequence: 0, frames: [], truncated: false };
  }

  async send(_agentId: string, generation: string, _clientId: string, line: string, context: Record<string, unknown>): Promise<void> {
    if (!this.child || generation !== this.generation) throw new Error('The agent is not running');
    this.journal.push({ direction: 'out', line, context });
    this.child.stdin?.write(`${line}\n`);
  }

  async stop(): Promise<void> {
    this.kill();
    await this.ended;
  }

  onLine(listener: (e: LineEvent) => void): () => void {
    this.lineListeners.add(listener);
    return () => this.lineListeners.delete(listener);
  }

  onExit(listener: (e: ExitEvent) => void): () => void {
    this.exitListeners.add(listener);
    return () => this.exitListeners.delete(listener);
  }

  kill(): void {
    if (this.child?.pid && this.running) {
      try {
        process.kill(-this.child.pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
  }
}
