// The end-to-end harness marks the page before any script runs; only then does the
// interface register its fixture pages.
declare global {
  interface Window {
    __VEXA_E2E__?: unknown;
    __VEXA_E2E_MARKDOWN__?: unknown;
  }
}

export const e2eFixturesOn = (): boolean => typeof window !== 'undefined' && window.__VEXA_E2E__ === true;
