// The entry script: the texts and the library step at once, a minimal start-up page while
// the library is prepared, then the main bundle with the router and the screens, then the
// agent engine connection and the conversations.
import { initializeLibrary } from './bridge/startup';
import { errorText } from './bridge/errors';
import { afterFirstFrame } from './base/firstFrame';
import { initTexts, tr } from './i18n';
import { listenForRoundTripBenchmark, logLine, probeForeignOrigin } from './selfcheck';
import './styles.css';

const STATUS_STYLE = 'max-width:640px;margin:12vh auto;padding:24px;font:16px system-ui';

function rootElement(): HTMLElement {
  const found = document.getElementById('root');
  if (!found) throw new Error('The page lacks its root element.');
  return found;
}

function statusPage(root: HTMLElement): { heading: HTMLHeadingElement; line: HTMLParagraphElement; main: HTMLElement } {
  const main = document.createElement('main');
  main.style.cssText = STATUS_STYLE;
  const heading = document.createElement('h1');
  heading.textContent = tr('pages:library.title');
  const line = document.createElement('p');
  line.setAttribute('role', 'status');
  line.textContent = tr('pages:files.loading');
  main.append(heading, line);
  root.replaceChildren(main);
  return { heading, line, main };
}

async function start(library: Promise<unknown>): Promise<void> {
  const root = rootElement();
  const page = statusPage(root);
  try {
    await library;
    const [app, agents, experiments] = await Promise.all([import('./shell/App'), import('./agents/start'), import('./experiments/promptContext')]);
    agents.installAgentPorts({ promptContext: experiments.experimentPromptContext });
    app.mount(root);
    // The engine and the conversations start once the window has drawn its first frame,
    // so a slow engine never holds the page and their first answers do not delay it.
    void afterFirstFrame().then(() => agents.startAgents());
  } catch (error) {
    page.heading.textContent = tr('pages:library.startupError');
    page.line.setAttribute('role', 'alert');
    page.line.textContent = errorText(error);
    const retry = document.createElement('button');
    retry.type = 'button';
    retry.textContent = tr('pages:library.retry');
    retry.addEventListener('click', () => {
      root.replaceChildren();
      void start(initializeLibrary());
    });
    page.main.append(retry);
  }
}

async function boot(): Promise<void> {
  // The library step needs no texts: it runs while the catalogues load, and the start-up
  // page shows its refusal once there are texts to say it with.
  const library = initializeLibrary();
  library.catch(() => undefined);
  await initTexts();
  const bridge = window.__vexa;
  if (bridge) {
    listenForRoundTripBenchmark(bridge);
    void logLine(bridge, 'interface loaded');
  }
  await start(library);
  // The foreign-origin probe builds a frame with a document of its own; it waits for the
  // window's first frame so that it competes neither with the start-up step nor with the
  // layout's first render.
  if (bridge) void afterFirstFrame().then(() => probeForeignOrigin(bridge));
}

void boot();
