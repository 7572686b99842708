// A page that shows one file in one viewer, handed in by the end-to-end harness, so the
// viewers' safety rules can be checked in a real browser against the real backend. The
// route exists only when the harness marks the page before any script runs.
import { lazy, Suspense, type ComponentType } from 'react';
import type { RouteObject } from 'react-router';
import type { ViewerInput } from './types';

declare global {
  interface Window {
    __VEXA_E2E__?: unknown;
    __VEXA_E2E_VIEWER__?: unknown;
    __VEXA_E2E_CHANGES__?: string[];
  }
}

interface Fixture {
  viewer: string;
  filename: string;
  text?: string;
  base64?: string;
}

const Fixture = lazy(async () => {
  const viewers = (await import('./index')) as unknown as Record<string, ComponentType<ViewerInput>>;
  function ViewerFixture() {
    const f = (window.__VEXA_E2E_VIEWER__ ?? {}) as Fixture;
    const Viewer = viewers[f.viewer];
    const bytes = f.base64 ? Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0)) : undefined;
    return (
      <main data-testid="viewer-fixture" style={{ padding: 16, height: '90vh' }}>
        {Viewer ? (
          <Suspense fallback={null}>
            <Viewer
              {...({
                path: f.filename,
                filename: f.filename,
                text: f.text,
                bytes,
                // Editors report every change here, for the harness to read.
                onChange: (text: string) => (window.__VEXA_E2E_CHANGES__ ??= []).push(text),
              } as ViewerInput)}
            />
          </Suspense>
        ) : (
          'no such viewer'
        )}
      </main>
    );
  }
  return { default: ViewerFixture };
});

export const viewerFixtureRoutes = (): RouteObject[] =>
  typeof window !== 'undefined' && window.__VEXA_E2E__ === true
    ? [
        {
          path: '/__e2e/viewer',
          element: (
            <Suspense>
              <Fixture />
            </Suspense>
          ),
        },
      ]
    : [];
