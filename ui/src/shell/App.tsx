// The main bundle: the router with the route table, inside the language, theme and zoom
// providers. Loaded by the entry script once the library is ready.
import { lazy, StrictMode, Suspense, useEffect, useRef, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { createBrowserRouter, Navigate, RouterProvider, useLocation, useNavigate, type RouteObject } from 'react-router';
import { adoptGatewayTokenFromUrl, installUnauthorizedHandler } from '../bridge/gateway';
import { hostCaps } from '../bridge/host';
import { LIBRARY_NOTICE_KEY, LIBRARY_NOTICE_PENDING_KEY } from '../bridge/startup';
import { startNewDraft } from '../agents/engineStore';
import { tr } from '../i18n';
import { e2eFixturesOn } from '../markdown/e2e';
import { NotFound } from '../screens/NotFound';
import { LiveScreen } from '../screens/live/LiveScreen';
import { layoutPorts } from '../live/wiring';
import { MainLayout, startCloudRead } from './MainLayout';
import { installAppPorts } from './ports';
import { LanguageProvider, ThemeProvider, ZoomProvider } from './providers';
import { experimentsGuard, notebooksRedirect, webGuard, workflowsGuard, type Host } from './sections';
import { toast } from '../base/toastStore';
import { viewerFixtureRoutes } from '../viewers/e2e';
import { useUiStore } from './uiStore';
import { lazyScreen } from './lazyScreen';

// Every screen but Live, which the window opens on, loads when it is first visited.
const DetachedViewerPage = lazyScreen(
  () => import('../files/DetachedViewerPage'),
  (m) => m.DetachedViewerPage,
);
const BiomesScreen = lazyScreen(
  () => import('../biome/BiomesScreen'),
  (m) => m.BiomesScreen,
);
const BenchScreen = lazyScreen(
  () => import('../experiments/BenchScreen'),
  (m) => m.BenchScreen,
);
const ExperimentRoute = lazyScreen(
  () => import('../experiments/ExperimentRoute'),
  (m) => m.ExperimentRoute,
);
const ExperimentWindowPage = lazyScreen(
  () => import('../experiments/ExperimentWindowPage'),
  (m) => m.ExperimentWindowPage,
);
const FilesScreen = lazyScreen(
  () => import('../screens/FilesScreen'),
  (m) => m.FilesScreen,
);
const HistoryScreen = lazyScreen(
  () => import('../screens/history/HistoryScreen'),
  (m) => m.HistoryScreen,
);
const AgentsScreen = lazyScreen(
  () => import('../screens/agents/AgentsScreen'),
  (m) => m.AgentsScreen,
);
const NotebooksScreen = lazyScreen(
  () => import('../screens/NotebooksScreen'),
  (m) => m.NotebooksScreen,
);
const RunsScreen = lazyScreen(
  () => import('../screens/RunsScreen'),
  (m) => m.RunsScreen,
);
const SettingsScreen = lazyScreen(
  () => import('../screens/SettingsScreen'),
  (m) => m.SettingsScreen,
);
const WorkflowEditorScreen = lazyScreen(
  () => import('../screens/WorkflowEditorScreen'),
  (m) => m.WorkflowEditorScreen,
);
const WorkflowsScreen = lazyScreen(
  () => import('../screens/WorkflowsScreen'),
  (m) => m.WorkflowsScreen,
);

const host: Host = hostCaps;

function Guarded({ redirect, children }: { redirect: string | null; children: ReactNode }) {
  return redirect ? <Navigate to={redirect} replace /> : <>{children}</>;
}

function WebGuard({ children }: { children: ReactNode }) {
  return <Guarded redirect={webGuard(host)}>{children}</Guarded>;
}

function ExperimentsGuard({ children }: { children: ReactNode }) {
  const on = useUiStore((s) => s.betaExperimentsEnabled);
  return (
    <WebGuard>
      <Guarded redirect={experimentsGuard(on)}>{children}</Guarded>
    </WebGuard>
  );
}

function WorkflowsGuard({ children }: { children: ReactNode }) {
  const on = useUiStore((s) => s.betaWorkflowsEnabled);
  return <Guarded redirect={workflowsGuard(host, on)}>{children}</Guarded>;
}

function NotebooksRoute() {
  const on = useUiStore((s) => s.betaWorkflowsEnabled);
  return (
    <WebGuard>
      <Guarded redirect={notebooksRedirect(host, on)}>
        <NotebooksScreen />
      </Guarded>
    </WebGuard>
  );
}

// The index starts one new conversation draft and opens the galaxy; while a reply is
// still being written it says so and opens the Live screen as it is.
function startDraftAddress(): string {
  if (startNewDraft()) {
    useUiStore.getState().setSidebarCollapsed(true);
    return '/live?vevevo';
  }
  toast.error(tr('session:live.placeholder.waiting'));
  return '/live';
}

// The index route starts one draft per mount.
function StartRoute() {
  const navigate = useNavigate();
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void navigate(startDraftAddress(), { replace: true });
  }, [navigate]);
  return null;
}

// The window opens on its entry document, which leads to the index. The start settles
// that address before the router is made, so the first render of the layout is already
// the start screen: neither the index's empty screen nor a sidebar about to fold is
// built and thrown away.
export function openingAddress(pathname: string): string | null {
  return pathname === '/' || pathname === '/index.html' ? startDraftAddress() : null;
}

// The window shell opens the entry document by its file name.
function EntryDocument() {
  const location = useLocation();
  return <Navigate to={{ pathname: '/', search: location.search, hash: location.hash }} replace />;
}

// Present only when the end-to-end harness marked the page: a markdown text rendered alone.
const MarkdownFixture = lazy(() => import('../markdown/E2eFixture'));
const e2eRoutes = (): RouteObject[] =>
  e2eFixturesOn()
    ? [
        {
          path: '/__e2e/markdown',
          element: (
            <Suspense>
              <MarkdownFixture />
            </Suspense>
          ),
        },
      ]
    : [];

export function routes(): RouteObject[] {
  return [
    ...e2eRoutes(),
    { path: '/index.html', element: <EntryDocument /> },
    {
      path: '/detached',
      element: (
        <Suspense>
          <DetachedViewerPage />
        </Suspense>
      ),
    },
    {
      path: '/experiment-window',
      element: (
        <Suspense>
          <ExperimentWindowPage />
        </Suspense>
      ),
    },
    ...viewerFixtureRoutes(),
    {
      path: '/',
      element: <MainLayout />,
      children: [
        { index: true, element: <StartRoute /> },
        { path: 'live', element: <LiveScreen /> },
        { path: 'live/:sessionId', element: <LiveScreen /> },
        { path: 'skills', element: <Navigate to="/agents?tab=skills" replace /> },
        {
          path: 'agents',
          element: (
            <WebGuard>
              <AgentsScreen />
            </WebGuard>
          ),
        },
        { path: 'notebooks', element: <NotebooksRoute /> },
        {
          path: 'files',
          element: (
            <WebGuard>
              <FilesScreen />
            </WebGuard>
          ),
        },
        {
          path: 'runs',
          element: (
            <WebGuard>
              <RunsScreen />
            </WebGuard>
          ),
        },
        {
          path: 'experiments',
          element: (
            <ExperimentsGuard>
              <BenchScreen />
            </ExperimentsGuard>
          ),
        },
        {
          path: 'experiment',
          element: (
            <ExperimentsGuard>
              <LiveScreen />
            </ExperimentsGuard>
          ),
        },
        {
          path: 'experiment/:sessionId',
          element: (
            <ExperimentsGuard>
              <ExperimentRoute />
            </ExperimentsGuard>
          ),
        },
        {
          path: 'workflows',
          element: (
            <WorkflowsGuard>
              <WorkflowsScreen />
            </WorkflowsGuard>
          ),
        },
        {
          path: 'workflows/library/notebooks',
          element: (
            <WorkflowsGuard>
              <NotebooksScreen workflowMode />
            </WorkflowsGuard>
          ),
        },
        {
          path: 'workflows/:id',
          element: (
            <WorkflowsGuard>
              <WorkflowEditorScreen />
            </WorkflowsGuard>
          ),
        },
        {
          path: 'projects',
          element: (
            <WebGuard>
              <BiomesScreen />
            </WebGuard>
          ),
        },
        { path: 'history', element: <HistoryScreen mode="strict" /> },
        { path: 'conversations', element: <HistoryScreen mode="loose" /> },
        { path: 'settings', element: <SettingsScreen /> },
        { path: 'settings/:section', element: <SettingsScreen /> },
        { path: '*', element: <NotFound /> },
      ],
    },
  ];
}

function showLibraryNoticeOnce(): void {
  try {
    if (sessionStorage.getItem(LIBRARY_NOTICE_PENDING_KEY) === null) return;
    toast.success(tr('pages:library.migrated'));
    localStorage.setItem(LIBRARY_NOTICE_KEY, '1');
    sessionStorage.removeItem(LIBRARY_NOTICE_PENDING_KEY);
  } catch {
    // Without storage the notice cannot be remembered; it is simply skipped.
  }
}

export function mount(root: HTMLElement): void {
  // The gateway's token leaves the address before the start settles where it opens.
  adoptGatewayTokenFromUrl();
  const opening = hostCaps.cloudWeb ? null : openingAddress(window.location.pathname);
  if (opening) window.history.replaceState(window.history.state, '', opening);
  const router = createBrowserRouter(routes(), hostCaps.cloudWeb ? { basename: '/app' } : undefined);
  installUnauthorizedHandler();
  installAppPorts({ ...layoutPorts(), navigate: (path, state) => void router.navigate(path, { state }) });
  if (hostCaps.desktopWindow || hostCaps.cloudWeb) {
    document.documentElement.setAttribute('data-quamor-desktop', '');
  } else {
    document.documentElement.removeAttribute('data-quamor-desktop');
  }
  root.replaceChildren();
  startCloudRead();
  createRoot(root).render(
    <StrictMode>
      <LanguageProvider>
        <ThemeProvider>
          <ZoomProvider>
            <RouterProvider router={router} />
          </ZoomProvider>
        </ThemeProvider>
      </LanguageProvider>
    </StrictMode>,
  );
  showLibraryNoticeOnce();
}
