// The bridge object that the window shell injects into every page before it loads.
export {};

declare global {
  interface VexaEvent {
    event: string;
    id: number;
    payload: unknown;
  }

  interface VexaBridge {
    // Calls an application command; resolves with its result, rejects with its error
    // value (a sentence, or a cloud error object).
    invoke(cmd: string, args?: object): Promise<unknown>;
    // Subscribes to an event emitted to this window; returns the unsubscribe function.
    listen(event: string, cb: (event: VexaEvent) => void): () => void;
  }

  interface Window {
    __vexa?: VexaBridge;
  }
}
