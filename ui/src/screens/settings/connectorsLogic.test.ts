import { describe, expect, test } from 'vitest';
import {
  PRIVATE_BROWSER,
  PROFILE_WITH_DOMAINS,
  browserConfig,
  browserInitial,
  catalogEntry,
  checkConnectorId,
  commandLines,
  displayName,
  draftConfig,
  hostedSignInAllowed,
  validDraft,
  validLogoUrl,
  type ConnectorDraft,
} from './connectorsLogic';
import { pythonCommand } from './toolSetupStore';

describe('connector ids', () => {
  test.each([
    ['My Tools!', [], { ok: true, id: 'my-tools' }],
    ['my tools', ['my-tools'], { ok: false, reason: 'duplicate' }],
    ['MY-TOOLS', ['My-Tools'], { ok: false, reason: 'duplicate' }],
    ['!!!', [], { ok: false, reason: 'empty' }],
    ['Élan', [], { ok: true, id: 'lan' }],
    ['  a__b  ', [], { ok: true, id: 'a-b' }],
  ])('%j with %j', (name, existing, want) => {
    expect(checkConnectorId(name, existing, null)).toEqual(want);
  });

  test('an edited connector keeps its id whatever its name', () => {
    expect(checkConnectorId('Other', ['kept'], 'kept')).toEqual({ ok: true, id: 'kept' });
  });
});

describe('logo addresses', () => {
  test.each([
    ['', true],
    ['https://cdn.example.org/logo.png', true],
    ['https://logo.clearbit.com/notion.so', true],
    ['http://cdn.example.org/logo.png', false],
    ['https://printer.local/logo.png', false],
    ['https://wiki.corp.internal/logo.png', false],
    ['https://localhost/logo.png', false],
    ['https://203.0.113.7/logo.png', false],
    ['https://[::1]/logo.png', false],
    ['https://cdn.example.org:8443/logo.png', false],
    ['https://user:pw@cdn.example.org/logo.png', false],
    ['https://intranet/logo.png', false],
    ['https://-bad.example.org/logo.png', false],
    ['https://shop.example/logo.png', false],
    ['https://cdn.example.org./logo.png', true],
    [`https://cdn.example.org/${'a'.repeat(2100)}`, false],
  ])('%s → %s', (url, ok) => {
    expect(validLogoUrl(url)).toBe(ok);
  });
});

describe('drafts and the configuration they yield', () => {
  const local = (command: string[]): ConnectorDraft => ({ name: 'Echo', type: 'local', command, url: '' });
  test.each<[string, ConnectorDraft | Record<string, unknown>, unknown]>([
    ['a local command', local(['node', '/opt/echo server.mjs']), { type: 'local', command: ['node', '/opt/echo server.mjs'], enabled: true }],
    ['a command with an empty line', local(['node', '', 'x']), null],
    ['a blank program', local(['  ', 'x']), null],
    ['no command', local([]), null],
    [
      'a remote address, trimmed',
      { name: 'R', type: 'remote', command: [], url: ' https://tools.example.org/mcp ' },
      { type: 'remote', url: 'https://tools.example.org/mcp', enabled: true },
    ],
    ['a blank remote address', { name: 'R', type: 'remote', command: [], url: '' }, null],
    ['an address with a password', { name: 'R', type: 'remote', command: [], url: 'https://a:b@tools.example.org/' }, null],
    ['an unknown key', { ...local(['node']), extra: 1 }, null],
    ['a name with a control character', { ...local(['node']), name: 'a\u0007b' }, null],
    ['a plain-http logo', { ...local(['node']), logoUrl: 'http://cdn.example.org/l.png' }, null],
    ['an argument holding a line break', local(['node', 'a\nb']), null],
  ])('%s', (_, draft, want) => {
    expect(draftConfig(draft as ConnectorDraft)).toEqual(want);
  });

  test('size limits: 100 code points of name, 64 command elements', () => {
    expect(validDraft({ ...local(['x']), name: 'é'.repeat(100) })).toBe(true);
    expect(validDraft({ ...local(['x']), name: 'é'.repeat(101) })).toBe(false);
    expect(validDraft(local(Array(64).fill('x')))).toBe(true);
    expect(validDraft(local(Array(65).fill('x')))).toBe(false);
  });

  test('the launch command is one element per line; a final line break adds none', () => {
    expect(commandLines('npx\n-y\n@vendor/mcp-server\n')).toEqual(['npx', '-y', '@vendor/mcp-server']);
    expect(commandLines('npx\n\nx')).toEqual(['npx', '', 'x']);
    expect(commandLines('')).toEqual([]);
  });
});

describe('names shown', () => {
  test.each([
    ['biomcp', undefined, 'BioMCP'],
    ['paper-search', undefined, 'Literature search'],
    ['my-tools', undefined, 'my-tools'],
    ['composio:gmail', 'Mail', 'Gmail'],
    ['composio:notion', 'Notion', 'Notion'],
    ['composio:google_calendar', undefined, 'Google calendar'],
  ])('%s', (id, given, want) => {
    expect(displayName(id, given)).toBe(want);
  });
});

test('a hosted sign-in address on another origin is refused', () => {
  expect(hostedSignInAllowed('https://backend.composio.dev/api/v3/s/abc')).toBe(true);
  expect(hostedSignInAllowed('https://backend.composio.dev.evil.example/x')).toBe(false);
  expect(hostedSignInAllowed('http://backend.composio.dev/x')).toBe(false);
  expect(hostedSignInAllowed('https://connect.example.invalid/start')).toBe(false);
  expect(hostedSignInAllowed(undefined)).toBe(false);
});

describe('Python package entries start from the managed Python', () => {
  test.each([
    ['paper-search', '/data/envs/science/bin/python3', ['/data/envs/science/bin/python3', '-m', 'paper_search_mcp.server']],
    ['biomcp', '/data/envs/science/bin/python3', ['/data/envs/science/bin/python3', '-m', 'biomcp', 'run']],
    ['fred', '/data/envs/science/bin/python3', ['/data/envs/science/bin/fred-mcp']],
    ['fred', 'C:\\envs\\science\\python.exe', ['C:\\envs\\science\\fred-mcp.exe']],
  ])('%s on %s', (id, python, want) => {
    expect(pythonCommand(catalogEntry(id)!, python)).toEqual(want);
  });
});

describe('the browser-control server', () => {
  const programs = { proxy: '/app/vexa-workbench', browser: '/app/agent-browser' };
  const base = { profile: '', headed: false, domains: [], tools: 'core' as const };

  test('an isolated profile on the detected browser, with the proxy in use', () => {
    const built = browserConfig({ ...base, headed: true, domains: ['*.example.org', 'example.com'] }, programs, '/usr/bin/chromium', 'http://127.0.0.1:7890');
    expect(built).toEqual({
      ok: true,
      config: {
        type: 'local',
        command: ['/app/vexa-workbench', '--browser-mcp', '/app/agent-browser', 'mcp', '--tools', 'core'],
        enabled: true,
        codemode: false,
        environment: {
          AGENT_BROWSER_NAMESPACE: 'tepwork-desktop',
          AGENT_BROWSER_IDLE_TIMEOUT_MS: '600000',
          AGENT_BROWSER_EXECUTABLE_PATH: '/usr/bin/chromium',
          AGENT_BROWSER_HEADED: 'true',
          AGENT_BROWSER_PROXY: 'http://127.0.0.1:7890',
          AGENT_BROWSER_ALLOWED_DOMAINS: '*.example.org,example.com',
        },
      },
    });
  });

  test('a profile with a domain allowlist is refused; the private browser names no executable', () => {
    expect(browserConfig({ ...base, profile: 'Default', domains: ['example.org'] }, programs, '/usr/bin/chromium', null)).toEqual({
      ok: false,
      error: PROFILE_WITH_DOMAINS,
    });
    const built = browserConfig({ ...base, profile: PRIVATE_BROWSER, tools: 'all' }, programs, '/usr/bin/chromium', null);
    expect(built.ok && built.config.environment).toEqual({ AGENT_BROWSER_NAMESPACE: 'tepwork-desktop', AGENT_BROWSER_IDLE_TIMEOUT_MS: '600000' });
    expect(built.ok && built.config.command?.at(-1)).toBe('all');
  });

  test('the form starts from the existing entry', () => {
    const built = browserConfig({ profile: 'Profile 1', headed: true, domains: [], tools: 'core,network' }, programs, '/usr/bin/chromium', null);
    expect(built.ok).toBe(true);
    const entry = built.ok ? built.config : undefined;
    expect(browserInitial(entry, true)).toEqual({ profile: 'Profile 1', headed: true, domains: [], tools: 'core,network' });
    // Without a detected browser a system-browser entry opens on the private browser.
    expect(browserInitial(entry, false).profile).toBe(PRIVATE_BROWSER);
    expect(browserInitial(undefined, true)).toEqual({ profile: '', headed: false, domains: [], tools: 'core' });
    expect(browserInitial(undefined, false).profile).toBe(PRIVATE_BROWSER);
  });
});
