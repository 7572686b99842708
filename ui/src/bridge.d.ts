// The bridge object that the window shell injects into every page before it loads.
export {};

declare global {
  interface VexaBridge {
    // Calls an application command; resolves with its result, rejects with its error
    // value (a sentence, or a cloud error object).
    invoke(cmd: string, args?: object): Promise<unknown>;
    // Subscribes to an event emitted to this window; returns the unsubscribe function.
    listen(event: string, cb: (payload: unknown) => void): () => void;
  }

  interface Window {
    __vexa?: VexaBridge;
  }
}
