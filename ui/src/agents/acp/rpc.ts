// JSON-RPC 2.0 over the agent transport: numbered requests with timeouts, answers matched
// by id, requests from the agent answered by handlers, and requests re-adopted from the
// journal after a window re-attached.

export class JsonRpcError extends Error {
  constructor(
    readonly code: number,
    message: string,
    readonly data?: unknown,
  ) {
    super(message);
    this.name = 'JsonRpcError';
  }
}

type Pending = { resolve: (v: unknown) => void; reject: (e: Error) => void; timer: ReturnType<typeof setTimeout> | null; method: string };
export type Handler = (params: unknown) => unknown | Promise<unknown>;

export class JsonRpcPeer {
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private handlers = new Map<string, Handler>();
  private closedReason: string | null = null;
  onNotification: (method: string, params: unknown) => void = () => {};
  onRequest: (id: number | string, method: string, params: unknown) => void = () => {};

  constructor(private readonly write: (line: string, context: Record<string, unknown>) => Promise<void>) {}

  handle(method: string, handler: Handler): void {
    this.handlers.set(method, handler);
  }

  // Ids up to this one are taken: the journal shows them used by an earlier window.
  reserve(id: number): void {
    if (id >= this.nextId) this.nextId = id + 1;
  }

  request<T = unknown>(method: string, params: unknown, timeoutMs = 60000, context: Record<string, unknown> = {}): Promise<T> {
    return this.send<T>(method, params, timeoutMs, context).answer;
  }

  // A request whose caller also needs to know when its line reached the host: a prompt
  // whose line was written may have started work, one that was not has not.
  send<T = unknown>(method: string, params: unknown, timeoutMs = 60000, context: Record<string, unknown> = {}): { written: Promise<void>; answer: Promise<T> } {
    if (this.closedReason) {
      const closed = Promise.reject(new Error('the agent connection is closed'));
      closed.catch(() => {});
      return { written: closed, answer: closed as Promise<T> };
    }
    const id = this.nextId++;
    const answer = this.track<T>(id, method, timeoutMs, `${method} timed out after ${timeoutMs}ms`);
    const written = this.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }), context);
    written.catch((error) => this.fail(id, error));
    return { written, answer };
  }

  notify(method: string, params: unknown, context: Record<string, unknown> = {}): Promise<void> {
    return this.write(JSON.stringify({ jsonrpc: '2.0', method, params }), context);
  }

  // Waits for the answer to a request an earlier window sent.
  resumeRequest<T = unknown>(id: number, timeoutMs: number, method = 'request'): Promise<T> {
    if (this.closedReason || this.pending.has(id)) return Promise.reject(new Error('Cannot attach this request'));
    this.reserve(id);
    return this.track<T>(id, method, timeoutMs, 'The interrupted agent setup did not finish. Stop and reconnect the agent.');
  }

  private track<T>(id: number, method: string, timeoutMs: number, timeoutText: string): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const timer = timeoutMs > 0 ? setTimeout(() => this.fail(id, new Error(timeoutText)), timeoutMs) : null;
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject, timer, method });
    });
  }

  private fail(id: number, error: Error): void {
    const p = this.pending.get(id);
    if (!p) return;
    this.pending.delete(id);
    if (p.timer) clearTimeout(p.timer);
    p.reject(error);
  }

  receive(raw: string): void {
    const text = raw.trim();
    if (!text) return;
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(text) as Record<string, unknown>;
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    const id = message.id as number | string | undefined;
    if (typeof message.method === 'string') {
      if (id === undefined || id === null) this.onNotification(message.method, message.params);
      else {
        this.onRequest(id, message.method, message.params);
        void this.answer(id, message.method, message.params);
      }
      return;
    }
    if (typeof id !== 'number') return;
    const p = this.pending.get(id);
    if (!p) return;
    this.pending.delete(id);
    if (p.timer) clearTimeout(p.timer);
    const error = message.error as { code?: number; message?: string; data?: unknown } | undefined;
    if (error) p.reject(new JsonRpcError(typeof error.code === 'number' ? error.code : -32603, error.message ?? 'agent error', error.data));
    else p.resolve(message.result);
  }

  private async answer(id: number | string, method: string, params: unknown): Promise<void> {
    const handler = this.handlers.get(method);
    let reply: Record<string, unknown>;
    if (!handler) reply = { jsonrpc: '2.0', id, error: { code: -32601, message: `unhandled: ${method}` } };
    else {
      try {
        reply = { jsonrpc: '2.0', id, result: (await handler(params)) ?? null };
      } catch (error) {
        const code = error instanceof JsonRpcError ? error.code : -32603;
        reply = { jsonrpc: '2.0', id, error: { code, message: error instanceof Error ? error.message : String(error) } };
      }
    }
    if (!this.closedReason) await this.write(JSON.stringify(reply), {}).catch(() => {});
  }

  // Answers an agent request from outside a handler (a permission the person answered).
  reply(id: number | string, result: unknown): Promise<void> {
    return this.write(JSON.stringify({ jsonrpc: '2.0', id, result }), {});
  }

  close(reason: string): void {
    if (this.closedReason) return;
    this.closedReason = reason;
    for (const id of [...this.pending.keys()]) this.fail(id, new Error(reason));
  }
}
