// Runs around every interface test: a call or answer of a command stand-in that broke the
// command table's contract (fakeWindow.ts) fails the test that made it.
import { afterEach } from 'vitest';

afterEach(() => {
  const store = globalThis as { __vexaContractFaults?: string[] };
  const faults = store.__vexaContractFaults?.splice(0) ?? [];
  if (faults.length) throw new Error(`Command contract broken:\n${faults.join('\n')}`);
});
