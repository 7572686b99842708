// Screens and sidebar columns that load on first use: each is a chunk of its own, so the
// window's first screen does not wait for the code of the others. A chunk that cannot be
// fetched shows why in place of the screen, with a way to load the page again, instead of
// the router's error page.
import { lazy, type ComponentType } from 'react';
import { errorText } from '../bridge/errors';
import { tr } from '../i18n';

function LoadFailed({ error }: { error: unknown }) {
  return (
    <div className="screen-load-failed" role="alert">
      <p>{tr('pages:screen.loadFailed', { error: errorText(error) })}</p>
      <button type="button" onClick={() => window.location.reload()}>
        {tr('pages:library.retry')}
      </button>
    </div>
  );
}

// `load` imports the module; `pick` names the component in it.
export function lazyScreen<M, P extends object>(load: () => Promise<M>, pick: (module: M) => ComponentType<P>): ComponentType<P> {
  return lazy(() =>
    load().then(
      (module): { default: ComponentType<P> } => ({ default: pick(module) }),
      (error: unknown): { default: ComponentType<P> } => ({ default: () => <LoadFailed error={error} /> }),
    ),
  );
}
