// The main layout: the gates, the rail and sidebar, the screen, the overlays, the
// global shortcuts and the background work that lasts as long as the window.
import { Suspense, useEffect, useState } from 'react';
import { Outlet, useLocation, useNavigate } from 'react-router';
import { startExperimentWindows } from '../experiments/experimentWindow';
import { useRunningExperimentsLoader } from '../experiments/runningStore';
import { ensureJupyter } from '../bridge/library';
import { onQuamorCloudChanged } from '../bridge/events';
import { onGatewayUnauthorized } from '../bridge/gateway';
import { hostCaps, windowLabel } from '../bridge/host';
import { isMacUA, openExternal, watchFullscreen } from '../bridge/windowHelpers';
import { useCloudStore } from '../agents/cloudStore';
import { useEngineStore } from '../agents/engineStore';
import { useActivityStore } from './activity/activityStore';
import { InboxWatcher } from '../live/queue/Inbox';
import { BiomeConsentDialog, cloudGateView, ConnectionPrompt, hasGatewayToken, SignInScreen } from './gates';
import { useLayoutInfo } from './layoutInfo';
import { useOverlayStore } from './overlayStore';
import { isJumpKey } from './palettes/paletteLogic';
import { Rail } from './Rail';
import { isExperimentRoute, isGalaxyView } from './sections';
import { Sidebar, SidebarToggle } from './Sidebar';
import { SshSignInDialog } from './SshSignInDialog';
import { useSshStore } from './sshStore';
import { Toasts } from './Toasts';
import { UpdateNotice } from './UpdateNotice';
import { startUpdateChecks, updatesSupported } from './updateStore';
import { useUiStore } from './uiStore';
import { USAGE_REFRESH_MS, useUsageStore } from './usageStore';
import { logDebug, systemNotify } from '../bridge/commands';
import { runWorkflow, useWorkflowRuns } from '../workflows/runner';
import { useWorkflowSchedule } from '../workflows/scheduler';
import { requestClosePane } from '../live/layout/confirmStore';
import { useLayoutStore } from '../live/layout/layoutStore';
import { paneShortcut } from '../live/layout/paneKeys';
import { runAfterFirstFrame } from '../base/firstFrame';
import { lazyScreen } from './lazyScreen';

const cloudGateApplies = hostCaps.desktopWindow;

// The help layer and the palettes show nothing until they are asked for; their code loads
// once the layout's first frame is on screen instead of with the layout.
const HelpLayer = lazyScreen(
  () => import('./help/HelpLayer'),
  (m) => m.HelpLayer,
);
const Palettes = lazyScreen(
  () => import('./palettes/Palettes'),
  (m) => m.Palettes,
);

function useFirstFrameDrawn(): boolean {
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    let gone = false;
    runAfterFirstFrame(
      () => setDrawn(true),
      () => gone,
    );
    return () => {
      gone = true;
    };
  }, []);
  return drawn;
}

// The cloud state decides between the layout and the sign-in screen. The page starts
// reading it before React draws the layout for the first time (see `mount`), so the
// answer is on its way while the first frame is built; the layout's own effect starts
// the read only when nobody did.
let cloudReadStarted = false;
export function startCloudRead(): void {
  if (!cloudGateApplies || cloudReadStarted) return;
  cloudReadStarted = true;
  void useCloudStore.getState().refresh();
}

function useCloudEvents() {
  useEffect(() => {
    if (!cloudGateApplies) return;
    startCloudRead();
    let unlisten: (() => void) | null = null;
    let gone = false;
    void onQuamorCloudChanged(() => {
      const cloud = useCloudStore.getState();
      if (cloud.cloudChanging) return;
      useCloudStore.setState({ cloudGeneration: cloud.cloudGeneration + 1 });
      void useCloudStore
        .getState()
        .refresh()
        .then(async () => {
          const after = useCloudStore.getState();
          if (after.cloudEnabled !== null && !after.cloudChanging) {
            await useEngineStore.getState().bootstrap();
            await useEngineStore.getState().loadCatalog();
          }
        });
    }).then(
      (fn) => {
        if (gone) {
          fn();
          return;
        }
        unlisten = fn;
        // A change made while the listener was being registered sent its event to nobody:
        // read the state once more now that no later change can be missed.
        void useCloudStore.getState().refresh();
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
}

function isMod(event: KeyboardEvent): boolean {
  return event.metaKey || event.ctrlKey;
}

// The pane layout's keys act on the Live screen only; closing goes through the same question
// as the pane's own close button, so a used terminal or an unsent draft is not lost silently.
function runPaneShortcut(event: KeyboardEvent): boolean {
  const action = paneShortcut(event, isMacUA());
  if (!action || event.defaultPrevented) return false;
  event.preventDefault();
  const layout = useLayoutStore.getState();
  if (action === 'next' || action === 'prev') layout.focusAdjacent(action);
  else if (action === 'zoom') layout.toggleZoom();
  else if (layout.focusedLeafId) requestClosePane(layout.focusedLeafId);
  return true;
}

function useShortcuts(experimentRoute: boolean, narrow: boolean, live: boolean) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const key = event.key.toLowerCase();
      if (live && runPaneShortcut(event)) return;
      if (isMod(event) && !event.altKey && key === 'b') {
        if (event.defaultPrevented) return;
        event.preventDefault();
        if (!experimentRoute) useUiStore.getState().toggleSidebar();
        return;
      }
      if (isMod(event) && !event.altKey && key === '/') {
        if (event.defaultPrevented) return;
        event.preventDefault();
        if (!experimentRoute && !hostCaps.cloudWeb) {
          const overlays = useOverlayStore.getState();
          overlays.setHelpOpen(!overlays.helpOpen);
        }
        return;
      }
      if (isMod(event) && !event.altKey && key === 'k') {
        event.preventDefault();
        const ui = useUiStore.getState();
        ui.setPaletteOpen(!ui.paletteOpen);
        return;
      }
      if (isJumpKey(event, isMacUA()) && !narrow && !hostCaps.web) {
        event.preventDefault();
        const overlays = useOverlayStore.getState();
        overlays.setJumpOpen(!overlays.jumpOpen);
        return;
      }
      if (key === 'escape') {
        if (useUiStore.getState().paletteOpen) useUiStore.getState().setPaletteOpen(false);
        if (useOverlayStore.getState().jumpOpen) useOverlayStore.getState().setJumpOpen(false);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [experimentRoute, narrow, live]);
}

// Web links open in the system browser, never inside the window.
function useLinkInterception() {
  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      if (event.defaultPrevented) return;
      const anchor = (event.target as Element | null)?.closest?.('a[href]');
      const href = anchor?.getAttribute('href') ?? '';
      if (!/^https?:\/\//i.test(href)) return;
      event.preventDefault();
      openExternal(href);
    };
    document.addEventListener('click', onClick);
    return () => document.removeEventListener('click', onClick);
  }, []);
}

// The web view's own context menu stays out of the way except in text fields and in
// marked areas with a selection.
function useContextMenuPolicy() {
  useEffect(() => {
    if (!hostCaps.desktop) return;
    const onMenu = (event: MouseEvent) => {
      if (event.defaultPrevented) return;
      const target = event.target as HTMLElement | null;
      if (target?.closest('input, textarea, [contenteditable=""], [contenteditable="true"]')) return;
      const marked = target?.closest('[data-native-menu]');
      const selection = window.getSelection();
      if (marked && selection && !selection.isCollapsed && selection.toString() !== '') {
        const range = selection.rangeCount ? selection.getRangeAt(0) : null;
        if (range && marked.contains(range.commonAncestorContainer)) return;
      }
      event.preventDefault();
    };
    document.addEventListener('contextmenu', onMenu);
    return () => document.removeEventListener('contextmenu', onMenu);
  }, []);
}

// Scheduled workflows run from the main desktop window only, while Workflows are on.
const scheduleHere = hostCaps.desktopWindow && !hostCaps.cloudWeb && windowLabel() === 'main';
function useWorkflowsInWindow() {
  const on = useUiStore((s) => s.betaWorkflowsEnabled);
  const engineReady = useEngineStore((s) => s.status === 'ready');
  useWorkflowSchedule(
    on && scheduleHere,
    engineReady,
    scheduleHere
      ? {
          now: () => Date.now(),
          storage: window.localStorage,
          isActive: (id) => !!useWorkflowRuns.getState().active[id],
          start: runWorkflow,
          notify: (title, body) => void systemNotify(title, body).catch(() => undefined),
        }
      : null,
  );
}

export function MainLayout() {
  const location = useLocation();
  const { narrow } = useLayoutInfo();
  const cloud = useCloudStore();
  const collapsed = useUiStore((s) => s.sidebarCollapsed);
  const [connected, setConnected] = useState(!hostCaps.web || hostCaps.cloudWeb || hasGatewayToken());
  const experimentRoute = isExperimentRoute(location.pathname);
  const galaxy = isGalaxyView(location.pathname, location.search);

  useCloudEvents();
  useWorkflowsInWindow();
  useRunningExperimentsLoader();
  useShortcuts(experimentRoute, narrow, location.pathname === '/live' || location.pathname.startsWith('/live/'));
  useLinkInterception();
  useContextMenuPolicy();

  const drawn = useFirstFrameDrawn();
  const gate = cloudGateView(cloud, cloudGateApplies);
  const mayShow = gate === 'layout' && connected;

  useEffect(() => {
    if (!mayShow) return;
    runAfterFirstFrame(() => {
      void useEngineStore.getState().bootstrap();
      void ensureJupyter();
    });
  }, [mayShow]);

  // The host of the experiment windows: it shows a conversation here when a window asks.
  const navigate = useNavigate();
  useEffect(() => {
    let gone = false;
    runAfterFirstFrame(
      () => startExperimentWindows({ show: (id) => void navigate(`/live/${encodeURIComponent(id)}`) }),
      () => gone,
    );
    return () => {
      gone = true;
    };
  }, [navigate]);

  useEffect(() => {
    runAfterFirstFrame(() => {
      startUpdateChecks();
      useSshStore.getState().init();
    });
    const stopListening = hostCaps.web ? onGatewayUnauthorized(() => setConnected(false)) : () => {};
    const stopWatching = watchFullscreen((on) => useUiStore.getState().setIsFullscreen(on));
    return () => {
      stopListening();
      stopWatching();
    };
  }, []);

  // On a narrow screen every navigation closes the sidebar unless it asks not to.
  useEffect(() => {
    const state = location.state as { keepDrawer?: boolean } | null;
    if (narrow && !state?.keepDrawer) useUiStore.getState().setSidebarCollapsed(true);
  }, [location.key, narrow]); // eslint-disable-line react-hooks/exhaustive-deps

  // Background refresh of the usage summary, paused on the experiment routes.
  useEffect(() => {
    if (!mayShow || experimentRoute) return;
    const refresh = () => {
      void useUsageStore.getState().refresh();
      void useActivityStore.getState().refreshLabCap();
    };
    let gone = false;
    runAfterFirstFrame(refresh, () => gone);
    const timer = setInterval(refresh, USAGE_REFRESH_MS);
    window.addEventListener('focus', refresh);
    return () => {
      gone = true;
      clearInterval(timer);
      window.removeEventListener('focus', refresh);
    };
  }, [mayShow, experimentRoute]);

  // Route changes go to the debug log (the path only: queries may carry secrets), which
  // also lets the window smoke test see the rail navigate.
  useEffect(() => {
    if (mayShow) void logDebug(`route ${location.pathname}`);
  }, [location.pathname, mayShow]);

  // The first frame of the interactive layout, for the start-up benchmark.
  useEffect(() => {
    if (!mayShow) return;
    requestAnimationFrame(() => void logDebug('interface interactive'));
  }, [mayShow]);

  const updateNotice = updatesSupported && (!cloudGateApplies || (cloud.cloudEnabled === true && !cloud.cloudChanging));

  if (hostCaps.web && !connected) {
    return (
      <>
        <ConnectionPrompt onConnected={() => setConnected(true)} />
        <Toasts />
      </>
    );
  }
  if (gate !== 'layout') {
    return (
      <>
        {gate === 'signIn' ? <SignInScreen /> : null}
        {updateNotice ? <UpdateNotice /> : null}
        <Toasts />
      </>
    );
  }

  return (
    <div className={`layout ${narrow ? 'narrow' : 'wide'} ${galaxy ? 'galaxy' : ''}`} data-testid="main-layout">
      {!experimentRoute ? (
        <div className="left">
          <Rail />
          <SidebarToggle />
          <Sidebar />
        </div>
      ) : null}
      {narrow && !collapsed && !experimentRoute ? <div className="backdrop" onClick={() => useUiStore.getState().setSidebarCollapsed(true)} /> : null}
      <main className={`screen-area ${!collapsed && !narrow && !experimentRoute ? 'beside-sidebar' : ''}`}>
        {/* A screen visited for the first time loads its code; navigation keeps the
            screen that was shown until then, so the boundary's empty fallback is seen
            only when nothing was shown before. */}
        <Suspense>
          <Outlet />
        </Suspense>
      </main>
      <Toasts />
      {updateNotice ? <UpdateNotice /> : null}
      <BiomeConsentDialog />
      <SshSignInDialog />
      {drawn ? (
        <Suspense>
          <Palettes />
          <HelpLayer />
        </Suspense>
      ) : null}
      {!experimentRoute ? <InboxWatcher /> : null}
    </div>
  );
}
