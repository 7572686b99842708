// The bridge object that the window shell injects into every page before it loads.
export {};

declare global {
  interface VexaEvent {
    event: string;
    id: number;
    payload: unknown;
  }

  interface VexaChannel {
    id: string;
    onmessage: (message: unknown) => void;
    toJSON(): string;
    close(): void;
  }

  interface VexaBridge {
    readonly origin: string;
    readonly label: string | null;
    // Calls an application command; resolves with its result, rejects with its error
    // value (a sentence, or a cloud error object). Raw bytes go as the request body,
    // with the other arguments as headers.
    invoke(cmd: string, args?: object | ArrayBuffer | ArrayBufferView, options?: { headers?: Record<string, string> }): Promise<unknown>;
    // Subscribes to an event emitted to this window; returns the unsubscribe function. A
    // callback may answer with a promise: the shell counts the event handled once it settles.
    listen(event: string, cb: (event: VexaEvent) => void | Promise<void>): () => void;
    once(event: string, cb: (event: VexaEvent) => void): () => void;
    // A channel that carries many messages of one long command back to the page.
    channel(onmessage?: (message: unknown) => void): VexaChannel;
    emit(event: string, payload?: unknown): Promise<unknown>;
    emitTo(label: string, event: string, payload?: unknown): Promise<unknown>;
  }

  interface Window {
    __vexa?: VexaBridge;
    // "software" when the window's only OpenGL is a software rasterizer; set by the shell.
    __vexa_graphics?: unknown;
    __TW_WEB__?: unknown;
    __QUAMOR_WEB__?: unknown;
  }
}
