// The places the help agent may name: screens with their paths and the controls (anchors,
// `data-tour` attributes) it may outline there. Entries tied to the desktop app or to a beta
// that is off do not exist for the agent.

export interface TargetEnv {
  web: boolean;
  experiments: boolean;
  workflows: boolean;
  biomes: { id: string; name: string }[];
  conversations: { id: string; title: string }[];
}

export interface Place {
  target: string;
  name: string;
  path: string;
  search?: string;
  description: string;
  anchors: string[];
}

export const ANCHOR_LABELS: Record<string, string> = {
  'composer-input': 'Message box',
  'composer-attach': 'Attach files',
  'model-picker': 'Model picker',
  'tour-replay': 'Replay the tour',
  'connectors-add': 'Add a connector',
  'personal-vevevo': 'Personal galaxy',
  'rail-home': 'Home',
  'rail-agents': 'Agents',
  'rail-connectors': 'Connectors',
  'rail-library': 'Library',
  'rail-bench': 'Bench',
  'rail-workflows': 'Workflows',
  'rail-settings': 'Settings',
  'help-button': 'Help',
  'activity-button': 'Activity',
  'agents-create': 'New agent',
  'workflows-create': 'New workflow',
  new: 'New conversation',
  search: 'Search',
  'biome-new': 'New biome',
  'nav-notebooks': 'Notebooks',
  'nav-runs': 'Runs',
  'nav-history': 'All sessions',
  'nav-settings-spaces': 'Spaces',
  'biome-add-sources': 'Add sources',
  'biome-new-folder': 'New folder',
  'biome-brain-switch': 'Brain switch',
  'biome-maintenance-model': 'Maintenance model',
  'biome-invite': 'Invite',
};

const HOME_ANCHORS = (web: boolean) => (web ? ['composer-input', 'model-picker'] : ['composer-input', 'composer-attach', 'model-picker']);

export const SETTINGS_SECTIONS: { id: string; name: string; desktop: boolean; anchors: string[] }[] = [
  { id: 'general', name: 'General', desktop: false, anchors: ['tour-replay'] },
  { id: 'appearance', name: 'Appearance', desktop: false, anchors: [] },
  { id: 'models', name: 'Models', desktop: true, anchors: [] },
  { id: 'memory', name: 'Memory', desktop: true, anchors: [] },
  { id: 'runtime', name: 'Runtime', desktop: true, anchors: [] },
  { id: 'connectors', name: 'Connectors', desktop: false, anchors: ['connectors-add'] },
  { id: 'browser', name: 'Browser', desktop: true, anchors: [] },
  { id: 'computer', name: 'Computer', desktop: true, anchors: [] },
  { id: 'compute', name: 'Compute', desktop: true, anchors: [] },
  { id: 'remote', name: 'Remote access', desktop: true, anchors: [] },
  { id: 'privacy', name: 'Privacy', desktop: false, anchors: [] },
  { id: 'beta', name: 'Beta', desktop: false, anchors: [] },
];

export const BIOME_TABS: Record<string, string[]> = {
  home: [],
  conversations: [],
  files: ['biome-add-sources', 'biome-new-folder'],
  brain: [],
  settings: ['biome-brain-switch', 'biome-maintenance-model', 'biome-invite'],
};

// The screens of this host, in the order the guide lists them.
export function places(env: TargetEnv): Place[] {
  const list: (Place & { desktop?: boolean; beta?: boolean })[] = [
    { target: 'home', name: 'New conversation', path: '/live', description: 'start a conversation with an agent', anchors: HOME_ANCHORS(env.web) },
    { target: 'conversations', name: 'Conversations', path: '/conversations', description: 'conversations in no biome', anchors: [] },
    { target: 'history', name: 'All sessions', path: '/history', description: 'every conversation, searchable', anchors: [] },
    { target: 'biomes', name: 'Biomes', path: '/projects', description: 'biomes: groups of conversations tied to a folder', anchors: [] },
    { target: 'bench', name: 'Bench', path: '/experiments', description: 'bench experiments and protocols', anchors: [], beta: !env.experiments },
    { target: 'agents', name: 'Agents', path: '/agents', description: 'agents and skills', anchors: [] },
    { target: 'workflows', name: 'Workflows', path: '/workflows', description: 'workflows and their runs', anchors: [] },
    { target: 'files', name: 'Library', path: '/files', description: 'the files of the library', anchors: [] },
    { target: 'notebooks', name: 'Notebooks', path: '/notebooks', description: 'notebooks', anchors: [], desktop: true },
    { target: 'runs', name: 'Runs', path: '/runs', description: 'runs recorded by agents', anchors: [] },
    ...SETTINGS_SECTIONS.map((s) => ({
      target: `settings/${s.id}`,
      name: s.name,
      path: `/settings/${s.id}`,
      description: `settings: ${s.name.toLowerCase()}`,
      anchors: s.anchors,
      desktop: s.desktop,
    })),
  ];
  return list.filter((p) => !(p.desktop && env.web) && !p.beta);
}

// Rail and column anchors; each works on any screen where it shows.
export function railAnchors(env: TargetEnv): string[] {
  const all = [
    'personal-vevevo',
    'rail-home',
    'rail-agents',
    'rail-connectors',
    'rail-library',
    'rail-settings',
    'help-button',
    'activity-button',
    'new',
    'search',
    'nav-runs',
    'nav-history',
    'nav-settings-spaces',
  ];
  if (env.experiments) all.push('rail-bench');
  if (!env.web) {
    all.push('agents-create', 'biome-new', 'nav-notebooks');
    if (env.workflows) all.push('rail-workflows', 'workflows-create');
  }
  for (const s of SETTINGS_SECTIONS) if (!(s.desktop && env.web)) all.push(`nav-settings-${s.id}`);
  return all;
}

export interface Resolved {
  screen: string;
  path: string;
  search?: string;
  anchor: { id: string; label: string } | null;
  rail: boolean;
}

// A target and optional anchor → where to go and what to outline, or null when unknown.
export function resolveTarget(target: string, anchor: string | null | undefined, env: TargetEnv): Resolved | null {
  let place: { name: string; path: string; search?: string; anchors: string[] } | undefined = places(env).find((p) => p.target === target);
  const biome = /^biome:([^/]+)\/(home|conversations|files|brain|settings)$/.exec(target);
  if (!place && biome) {
    const b = env.biomes.find((x) => x.id === biome[1]);
    if (!b) return null;
    const tab = biome[2];
    place = {
      name: `${b.name} · ${tab}`,
      path: '/live',
      search: `biome=${encodeURIComponent(b.id)}&tab=${tab}`,
      anchors: [`biome-tab-${tab}`, ...BIOME_TABS[tab]],
    };
  }
  const conversation = /^conversation:(.+)$/.exec(target);
  if (!place && conversation) {
    const c = env.conversations.find((x) => x.id === conversation[1]);
    if (!c) return null;
    place = { name: c.title || 'New conversation', path: `/live/${encodeURIComponent(c.id)}`, anchors: HOME_ANCHORS(env.web) };
  }
  if (!place) return null;
  if (!anchor) return { screen: place.name, path: place.path, search: place.search, anchor: null, rail: false };
  const rail = railAnchors(env).includes(anchor);
  if (!rail && !place.anchors.includes(anchor)) return null;
  return { screen: place.name, path: place.path, search: place.search, anchor: { id: anchor, label: ANCHOR_LABELS[anchor] ?? anchor }, rail };
}
