// Which rail entry a path belongs to, where each entry leads, and the route guards. Kept
// free of React so the rules can be tested on their own.

export type Section = 'home' | 'agents' | 'library' | 'bench' | 'workflows' | 'settings' | 'connectors';

export interface Host {
  desktop: boolean;
  web: boolean;
  cloudWeb: boolean;
}

function matches(path: string, prefix: string): boolean {
  return path === prefix || path.startsWith(prefix + '/');
}

export function sectionOf(path: string, cloudWeb: boolean): Section {
  if (matches(path, '/agents') || matches(path, '/skills')) return 'agents';
  if (matches(path, '/files')) return 'library';
  if (matches(path, '/workflows')) return 'workflows';
  if (matches(path, '/experiments') || matches(path, '/experiment')) return 'bench';
  if (matches(path, '/settings/connectors')) return cloudWeb ? 'settings' : 'connectors';
  if (matches(path, '/settings')) return 'settings';
  if (matches(path, '/notebooks') || matches(path, '/runs') || matches(path, '/history')) {
    return cloudWeb ? 'home' : 'settings';
  }
  return 'home';
}

export const SECTION_PATHS: Record<Section, string> = {
  home: '/live',
  agents: '/agents',
  library: '/files',
  bench: '/experiments',
  workflows: '/workflows',
  settings: '/settings/general',
  connectors: '/settings/connectors',
};

export function isExperimentRoute(path: string): boolean {
  return matches(path, '/experiment');
}

export function isGalaxyView(path: string, search: string): boolean {
  return path === '/live' && new URLSearchParams(search).has('vevevo');
}

// Guards answer where to go instead, or null when the screen may show.
export function webGuard(host: Host): string | null {
  return host.cloudWeb ? '/live' : null;
}

export function experimentsGuard(betaExperimentsEnabled: boolean): string | null {
  return betaExperimentsEnabled ? null : '/live';
}

export function workflowsAllowed(host: Host, betaWorkflowsEnabled: boolean): boolean {
  return betaWorkflowsEnabled && host.desktop && !host.web && !host.cloudWeb;
}

export function workflowsGuard(host: Host, betaWorkflowsEnabled: boolean): string | null {
  return workflowsAllowed(host, betaWorkflowsEnabled) ? null : '/live';
}

// With the workflows preview on in the desktop shell, notebooks live among the workflows.
export function notebooksRedirect(host: Host, betaWorkflowsEnabled: boolean): string | null {
  return betaWorkflowsEnabled && host.desktop && !host.web ? '/workflows/library/notebooks' : null;
}

export interface RailVisibility {
  home: boolean;
  agents: boolean;
  connectors: boolean;
  library: boolean;
  bench: boolean;
  workflows: boolean;
  help: boolean;
  activity: boolean;
  settings: boolean;
}

export function railEntries(
  host: Host,
  flags: { betaExperimentsEnabled: boolean; betaWorkflowsEnabled: boolean; activityHasContent: boolean },
): RailVisibility {
  const full = !host.cloudWeb;
  return {
    home: true,
    agents: full,
    connectors: full,
    library: full,
    bench: full && flags.betaExperimentsEnabled,
    workflows: workflowsAllowed(host, flags.betaWorkflowsEnabled),
    help: full,
    activity: host.desktop || flags.activityHasContent,
    settings: true,
  };
}

// The narrow (mobile) layout: a window at most 768 CSS pixels wide, and in the desktop
// shell also at most 768 screen pixels once zoomed.
export function isNarrow(width: number, zoom: number, desktop: boolean): boolean {
  return width <= 768 && (!desktop || width * zoom <= 768);
}
