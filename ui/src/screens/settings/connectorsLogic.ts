// The rules of the Connectors and Browser sections that hold no state: the built-in
// catalogue, connector drafts and the tool-server configuration they yield, connector ids,
// logo addresses, display names and status labels, and the browser-control server entry.
import { validConnectorDraft as validDraft, type ConnectorDraft } from '../../agents/conversation/editorDrafts';

export interface CatalogEntry {
  id: string;
  label: string;
  field: string;
  kind: 'managed' | 'python' | 'remote' | 'jupyter';
  // Python entries: the package, and either a program in the Python's folder or a module.
  package?: string;
  program?: string;
  module?: string;
  args?: string[];
  keyVar?: string;
  keyRequired?: boolean;
  url?: string;
  description: string;
  installNote?: string;
  docs?: string;
  keyPage?: string;
}

export const CATALOG: readonly CatalogEntry[] = [
  { id: 'elabftw', label: 'eLabFTW', field: 'lab notebooks', kind: 'managed', description: '' },
  {
    id: 'paper-search',
    label: 'Literature search',
    field: 'all fields',
    kind: 'python',
    package: 'paper-search-mcp',
    module: 'paper_search_mcp.server',
    description: 'arXiv · PubMed · Crossref · Semantic Scholar · bioRxiv/medRxiv — search & fetch papers',
    docs: 'https://pypi.org/project/paper-search-mcp/',
  },
  {
    id: 'biomcp',
    label: 'Biomedical databases',
    field: 'biology',
    kind: 'python',
    package: 'biomcp-python',
    module: 'biomcp',
    args: ['run'],
    description: 'PubMed articles, ClinicalTrials.gov, and genomic variants (MyVariant/ClinVar)',
    docs: 'https://pypi.org/project/biomcp-python/',
  },
  {
    id: 'geo-mcp',
    label: 'GEO (Gene Expression Omnibus)',
    field: 'biology',
    kind: 'python',
    package: 'geo-mcp',
    program: 'geo-mcp',
    keyVar: 'GEOMCP_EMAIL',
    keyRequired: true,
    description: 'Search and retrieve gene expression / functional genomics datasets, series, samples, and platforms from NCBI GEO via E-utils',
    docs: 'https://www.ncbi.nlm.nih.gov/geo/info/geo_paccess.html',
    keyPage: 'https://www.ncbi.nlm.nih.gov/books/NBK25497/',
  },
  {
    id: 'materials-project',
    label: 'Materials Project',
    field: 'materials',
    kind: 'python',
    package: 'mcp-materials-project',
    program: 'mcp-materials-project',
    keyVar: 'MP_API_KEY',
    description: 'Query material properties, crystal structures, and phase diagrams from the Materials Project database',
    installNote: 'large — installs pymatgen + mp-api on first enable',
    docs: 'https://docs.materialsproject.org/',
    keyPage: 'https://next-gen.materialsproject.org/api',
  },
  {
    id: 'fred',
    label: 'FRED economic data',
    field: 'economics',
    kind: 'python',
    package: 'fred-mcp',
    program: 'fred-mcp',
    keyVar: 'FRED_API_KEY',
    description: 'Federal Reserve (FRED) economic time series — GDP, inflation, unemployment, rates, and more',
    docs: 'https://fred.stlouisfed.org/docs/api/fred/',
    keyPage: 'https://fred.stlouisfed.org/docs/api/api_key.html',
  },
  {
    id: 'spaceweather',
    label: 'Space weather',
    field: 'physics',
    kind: 'python',
    package: 'spaceweather-mcp',
    program: 'spaceweather-mcp',
    description: 'Solar wind, solar flares, Kp/Dst geomagnetic indices, radiation storms, and aurora forecasts (NOAA SWPC · NASA DONKI · USGS)',
    docs: 'https://www.swpc.noaa.gov/',
  },
  {
    id: 'open-meteo',
    label: 'Weather & climate (Open-Meteo)',
    field: 'earth/climate',
    kind: 'python',
    package: 'mcp-weather-server',
    module: 'mcp_weather_server',
    description: 'Current & historical weather, air quality, and timezones from Open-Meteo — free, no key',
    docs: 'https://open-meteo.com/en/docs',
  },
  {
    id: 'usgs-water',
    label: 'USGS water data',
    field: 'earth/climate',
    kind: 'python',
    package: 'usgs-mcp',
    program: 'usgs-mcp',
    description: 'USGS Water Services — streamflow, flood stages, peak events, and monitoring sites across the US',
    docs: 'https://waterservices.usgs.gov/',
  },
  {
    id: 'elicit',
    label: 'Elicit',
    field: 'all fields',
    kind: 'remote',
    url: 'https://mcp.elicit.com/mcp',
    description: 'Semantic search over 138M+ papers, systematic reviews, and evidence reports — official Elicit connector, sign in with your Elicit account',
    docs: 'https://elicit.com/',
  },
  { id: 'jupyter', label: 'Jupyter', field: 'all fields', kind: 'jupyter', description: '' },
];

export const BROWSER_SERVER = 'tepwork-browser';
export const GOOGLE_DOCS = 'google-docs';
// The application's own relay servers: never listed as connectors.
export const HIDDEN_SERVERS = new Set(['google-drive', 'quamor-composio']);

const SHORT_NAMES: Record<string, string> = {
  biomcp: 'BioMCP',
  'geo-mcp': 'GEO',
  fred: 'FRED',
  'open-meteo': 'Open-Meteo',
  'usgs-water': 'USGS Water',
  jupyter: 'Jupyter',
};
const HOSTED_NAMES: Record<string, string> = {
  gmail: 'Gmail',
  googledrive: 'Google Drive',
  googlesheets: 'Google Sheets',
  share_point: 'SharePoint',
  one_drive: 'OneDrive',
  excel: 'Excel',
};

export const catalogEntry = (id: string) => CATALOG.find((e) => e.id === id);

// The name a card shows: short names for catalogue entries, the known or given name of a
// hosted service ("composio:<slug>"), else the id itself.
export function displayName(id: string, hostedName?: string | null): string {
  if (id.startsWith('composio:')) {
    const slug = id.slice('composio:'.length);
    if (HOSTED_NAMES[slug]) return HOSTED_NAMES[slug];
    if (hostedName) return hostedName;
    const spaced = slug.replace(/_/g, ' ');
    return spaced.charAt(0).toUpperCase() + spaced.slice(1);
  }
  return SHORT_NAMES[id] ?? catalogEntry(id)?.label ?? id;
}

export const STATUS_KEYS: Record<string, 'connected' | 'failed' | 'disabled' | 'pending' | 'needsAuth' | 'needsRegistration'> = {
  connected: 'connected',
  failed: 'failed',
  disabled: 'disabled',
  pending: 'pending',
  needs_auth: 'needsAuth',
  needs_client_registration: 'needsRegistration',
};

export interface ServerConfig {
  type: 'local' | 'remote';
  command?: string[];
  url?: string;
  enabled?: boolean;
  environment?: Record<string, string>;
  [key: string]: unknown;
}

export const serverEnabled = (status: string, config: ServerConfig | undefined) => config?.enabled !== false && status !== 'disabled';

// ---- connector drafts ----

export type { ConnectorDraft };
export { validLogoUrl, validConnectorDraft as validDraft } from '../../agents/conversation/editorDrafts';

// The tool-server entry a draft yields, or null when it yields none.
export function draftConfig(draft: ConnectorDraft): ServerConfig | null {
  if (!validDraft(draft)) return null;
  if (draft.type === 'remote') {
    const url = draft.url.trim();
    return url ? { type: 'remote', url, enabled: true } : null;
  }
  const [first] = draft.command;
  if (first === undefined || !first.trim() || draft.command.some((c) => c === '')) return null;
  return { type: 'local', command: [...draft.command], enabled: true };
}

// The launch command typed one element per line. A trailing line break is no element.
export const commandLines = (text: string) => (text === '' ? [] : text.replace(/\n$/, '').split('\n'));

// "My Tools!" → "my-tools": every run of characters other than a-z and 0-9 becomes one
// dash, and dashes at the edges go.
export const connectorId = (name: string) =>
  name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');

export type IdCheck = { ok: true; id: string } | { ok: false; reason: 'empty' | 'duplicate' };
export function checkConnectorId(name: string, existing: string[], editing: string | null): IdCheck {
  if (editing) return { ok: true, id: editing };
  const id = connectorId(name);
  if (!id) return { ok: false, reason: 'empty' };
  if (existing.some((e) => e.toLowerCase() === id)) return { ok: false, reason: 'duplicate' };
  return { ok: true, id };
}

// ---- hosted services ----

// The connected-services provider signs people in on this origin only.
export const HOSTED_SIGN_IN_ORIGIN = 'https://backend.composio.dev';
export function hostedSignInAllowed(url: unknown): boolean {
  if (typeof url !== 'string') return false;
  try {
    return new URL(url).origin === HOSTED_SIGN_IN_ORIGIN;
  } catch {
    return false;
  }
}

// ---- the browser-control server ----

export interface BrowserOptions {
  // '' for an isolated profile, '__private__' for the downloaded browser, else a profile folder.
  profile: string;
  headed: boolean;
  domains: string[];
  tools: 'core' | 'core,network' | 'all';
}
export const PRIVATE_BROWSER = '__private__';

// What the Browser section starts from: the existing entry, else the defaults.
export function browserInitial(entry: ServerConfig | undefined, browserFound: boolean): BrowserOptions {
  const env = entry?.environment ?? {};
  const command = entry?.command ?? [];
  const toolsAt = command.indexOf('--tools');
  const tools = toolsAt >= 0 ? command[toolsAt + 1] : undefined;
  const system = typeof env.AGENT_BROWSER_EXECUTABLE_PATH === 'string';
  return {
    profile: entry ? (system && browserFound ? (env.AGENT_BROWSER_PROFILE ?? '') : PRIVATE_BROWSER) : browserFound ? '' : PRIVATE_BROWSER,
    headed: env.AGENT_BROWSER_HEADED === 'true',
    domains: (env.AGENT_BROWSER_ALLOWED_DOMAINS ?? '')
      .split(',')
      .map((d) => d.trim())
      .filter(Boolean),
    tools: tools === 'core,network' || tools === 'all' ? tools : 'core',
  };
}

export const PROFILE_WITH_DOMAINS = 'A Chrome profile cannot be combined with a domain allowlist';

// The server entry for the options, or the refusal sentence.
export function browserConfig(
  options: BrowserOptions,
  programs: { proxy: string; browser: string },
  detected: string | null,
  proxy: string | null,
): { ok: true; config: ServerConfig } | { ok: false; error: string } {
  const profile = options.profile !== PRIVATE_BROWSER && options.profile ? options.profile : null;
  if (profile && options.domains.length) return { ok: false, error: PROFILE_WITH_DOMAINS };
  const environment: Record<string, string> = { AGENT_BROWSER_NAMESPACE: 'tepwork-desktop', AGENT_BROWSER_IDLE_TIMEOUT_MS: '600000' };
  if (profile) environment.AGENT_BROWSER_PROFILE = profile;
  if (options.profile !== PRIVATE_BROWSER && detected) environment.AGENT_BROWSER_EXECUTABLE_PATH = detected;
  if (options.headed) environment.AGENT_BROWSER_HEADED = 'true';
  if (proxy) environment.AGENT_BROWSER_PROXY = proxy;
  if (options.domains.length) environment.AGENT_BROWSER_ALLOWED_DOMAINS = options.domains.join(',');
  return {
    ok: true,
    config: {
      type: 'local',
      command: [programs.proxy, '--browser-mcp', programs.browser, 'mcp', '--tools', options.tools],
      enabled: true,
      codemode: false,
      environment,
    },
  };
}

export const BROWSER_KINDS: Record<string, string> = { chrome: 'Google Chrome', chromium: 'Chromium', edge: 'Microsoft Edge', brave: 'Brave' };
