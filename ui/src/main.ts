// Start-up of the placeholder interface: proves that the page was served from the
// embedded table and that a command call round-trips through the bridge.
import { listenForRoundTripBenchmark, probeForeignOrigin } from './selfcheck';

const APP_VERSION: string = __APP_VERSION__;

function element(id: string): HTMLElement {
  const found = document.getElementById(id);
  if (!found) throw new Error(`The page lacks the element #${id}.`);
  return found;
}

function describeError(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

async function start(): Promise<void> {
  element('version').textContent = APP_VERSION;
  const status = element('status');
  const bridge = window.__vexa;
  if (!bridge) {
    status.textContent = 'The application bridge is not available in this page.';
    return;
  }

  // Show every event the backend sends to this window, newest last.
  const events = element('events');
  bridge.listen('log', (event) => {
    const item = document.createElement('li');
    item.textContent = describeError(event.payload);
    events.appendChild(item);
  });

  listenForRoundTripBenchmark(bridge);
  probeForeignOrigin(bridge);

  try {
    await bridge.invoke('log_debug', { message: 'interface loaded' });
    status.textContent = 'ready';
  } catch (error) {
    status.textContent = describeError(error);
  }
}

void start();
