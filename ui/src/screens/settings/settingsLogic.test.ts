import { describe, expect, test } from 'vitest';
import {
  checkEndpointId,
  clampTyped,
  customIdsFromConfig,
  editorEntry,
  endpointId,
  fnv1aHex,
  probeChips,
  formatBytes,
  isCustomChoice,
  mibToGb,
  parsePort,
  proxyHint,
  REPEAT_CHOICES,
  REPEAT_RANGE,
  sectionAvailable,
  sectionFromParam,
  SILENCE_CHOICES,
  SILENCE_RANGE,
  silenceLabel,
  tokenBullets,
  validBedrockRegion,
  validMirror,
  validProxyUrl,
  visibleSections,
} from './settingsLogic';

describe('sections', () => {
  test('an unknown or missing key shows General', () => {
    expect(sectionFromParam('nonsense')).toBe('general');
    expect(sectionFromParam(undefined)).toBe('general');
    expect(sectionFromParam('remote')).toBe('remote');
  });

  test.each([
    ['desktop window', { web: false, cloudWeb: false }, 'models', true],
    ['desktop window', { web: false, cloudWeb: false }, 'remote', true],
    ['gateway web client', { web: true, cloudWeb: false }, 'models', true],
    ['gateway web client', { web: true, cloudWeb: false }, 'runtime', false],
    ['cloud web client', { web: true, cloudWeb: true }, 'models', false],
    ['cloud web client', { web: true, cloudWeb: true }, 'appearance', true],
  ])('%s: %s available is %s', (_name, host, key, want) => {
    expect(sectionAvailable(key as never, host)).toBe(want);
  });

  test('the list keeps display order and leaves out what the host cannot open', () => {
    expect(visibleSections({ web: false, cloudWeb: false })).toHaveLength(12);
    expect(visibleSections({ web: true, cloudWeb: false })).toEqual(['general', 'appearance', 'models', 'connectors', 'privacy', 'beta']);
    expect(visibleSections({ web: true, cloudWeb: true })).toEqual(['general', 'appearance']);
  });
});

describe('stall guard', () => {
  test.each([
    ['5000', SILENCE_RANGE, 1440],
    ['0', SILENCE_RANGE, 1],
    ['abc', SILENCE_RANGE, 1],
    ['', SILENCE_RANGE, 1],
    ['45', SILENCE_RANGE, 45],
    ['1', REPEAT_RANGE, 2],
    ['250', REPEAT_RANGE, 100],
    ['x', REPEAT_RANGE, 2],
  ])('typed %s becomes %s', (raw, range, want) => {
    expect(clampTyped(raw, range)).toBe(want);
  });

  test('a stored 45 minutes opens on Custom, the fixed choices do not', () => {
    expect(isCustomChoice(45, SILENCE_CHOICES)).toBe(true);
    expect(isCustomChoice(60, SILENCE_CHOICES)).toBe(false);
    expect(isCustomChoice(7, REPEAT_CHOICES)).toBe(true);
  });

  test('whole hours from sixty minutes on', () => {
    expect(silenceLabel(30)).toEqual({ unit: 'min', value: 30 });
    expect(silenceLabel(60)).toEqual({ unit: 'h', value: 1 });
    expect(silenceLabel(600)).toEqual({ unit: 'h', value: 10 });
    expect(silenceLabel(90)).toEqual({ unit: 'min', value: 90 });
  });
});

describe('typed addresses and ports', () => {
  test.each([
    ['http://127.0.0.1:7890', true],
    ['https://proxy.lab.example:3128/', true],
    ['http://user:secret@127.0.0.1:7890', true],
    ['http://127.0.0.1', false],
    ['socks5://127.0.0.1:7890', false],
    ['127.0.0.1:7890', false],
    ['http://127.0.0.1:7890/path', false],
  ])('proxy %s valid is %s', (text, want) => {
    expect(validProxyUrl(text)).toBe(want);
  });

  test.each([
    ['', true],
    ['   ', true],
    ['https://pypi.example.org/simple', true],
    ['http://10.0.0.2/python', true],
    ['ftp://mirror.example.org/', false],
    ['not an address', false],
  ])('mirror %j valid is %s', (text, want) => {
    expect(validMirror(text)).toBe(want);
  });

  test.each([
    ['4098', 4098],
    ['1', 1],
    ['65535', 65535],
    ['0', null],
    ['70000', null],
    ['80.5', null],
    ['', null],
  ])('port %j gives %s', (text, want) => {
    expect(parsePort(text)).toBe(want);
  });
});

describe('proxy hint', () => {
  test('a password inside the effective address is never shown, the user name is', () => {
    expect(proxyHint('custom', 'http://alice:s3cr3t-pass@10.0.0.1:3128')).toEqual({ kind: 'routing', url: 'http://alice:•••@10.0.0.1:3128' });
    expect(proxyHint('system', 'http://bob:p%40ss:w@proxy.example:8080/')).toEqual({ kind: 'routing', url: 'http://bob:•••@proxy.example:8080/' });
  });

  test.each([
    ['none', 'http://127.0.0.1:7890', { kind: 'direct' }],
    ['system', 'SOCKS5://127.0.0.1:1080', { kind: 'socks' }],
    ['system', null, { kind: 'none' }],
    ['system', 'http://alice@10.0.0.1:3128', { kind: 'routing', url: 'http://alice@10.0.0.1:3128' }],
  ])('mode %s with %s', (mode, effective, want) => {
    expect(proxyHint(mode, effective)).toEqual(want);
  });
});

describe('sizes', () => {
  test.each([
    [512, '512 B'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [16 * 1024 ** 3, '16 GB'],
    [null, '?'],
  ])('%s bytes read %s', (bytes, want) => {
    expect(formatBytes(bytes)).toBe(want);
  });

  test('1,536 MiB of GPU memory shows 2 GB', () => {
    expect(mibToGb(1536)).toBe(2);
  });
});

describe('custom endpoint ids', () => {
  test('FNV-1a matches its published check values', () => {
    expect(fnv1aHex('')).toBe('811c9dc5');
    expect(fnv1aHex('a')).toBe('e40c292c');
    expect(fnv1aHex('foobar')).toBe('bf9cf968');
  });

  test.each([
    ['My DeepSeek gateway', 'my-deepseek-gateway'],
    ['  Ollama  ', 'ollama'],
    ['Élan', `lan-${fnv1aHex('Élan')}`],
    ['-', `custom-${fnv1aHex('-')}`],
    ['   ', null],
  ])('%j gives %s', (name, want) => {
    expect(endpointId(name)).toBe(want);
  });

  test('a name that lands on a catalogue provider is refused unless it is already a custom endpoint', () => {
    const catalogue = ['openai', 'anthropic', 'my-gateway'];
    expect(checkEndpointId('OpenAI', catalogue, [])).toEqual({ ok: false, reason: 'catalogue' });
    expect(checkEndpointId('Anthropic!', catalogue, [])).toEqual({ ok: false, reason: 'catalogue' });
    // The person's own endpoint is listed in the catalogue once added: editing it again is fine.
    expect(checkEndpointId('My Gateway', catalogue, ['my-gateway'])).toEqual({ ok: true, id: 'my-gateway' });
    expect(checkEndpointId('Ollama', catalogue, [])).toEqual({ ok: true, id: 'ollama' });
    expect(checkEndpointId('', catalogue, [])).toEqual({ ok: false, reason: 'missing' });
  });

  test('only entries that bring their own package or address count as custom endpoints', () => {
    const config = {
      provider: {
        'my-gateway': { npm: '@ai-sdk/openai-compatible', options: { baseURL: 'http://127.0.0.1:1/v1' } },
        'amazon-bedrock': { options: { region: 'eu-west-1' } },
        openai: { models: { 'gpt-x': { limit: { context: 1 } } } },
      },
    };
    const custom = customIdsFromConfig(config);
    expect(custom).toEqual(['my-gateway']);
    expect(checkEndpointId('Amazon Bedrock', ['amazon-bedrock', 'my-gateway'], custom)).toEqual({ ok: false, reason: 'catalogue' });
    expect(customIdsFromConfig({})).toEqual([]);
  });

  test.each([
    ['us-east-1', true],
    ['us-gov-west-1', true],
    ['eu-central-2', true],
    ['useast1', false],
    ['usa-east-1', false],
  ])('Bedrock region %s valid is %s', (region, want) => {
    expect(validBedrockRegion(region)).toBe(want);
  });
});

describe('remote access', () => {
  test('bullets follow the token length within limits', () => {
    expect(tokenBullets('abcd')).toBe('••••');
    expect(tokenBullets(null)).toHaveLength(24);
    expect(tokenBullets('x'.repeat(90))).toHaveLength(40);
  });

  test('the editor entry passes the token in the environment only', () => {
    const entry = JSON.parse(editorEntry('/opt/q/acp.js', 'http://127.0.0.1:4098', 'tok'));
    expect(entry.agent_servers.Quamor).toEqual({
      command: 'node',
      args: ['/opt/q/acp.js', '--url', 'http://127.0.0.1:4098'],
      env: { TEPWORK_GATEWAY_TOKEN: 'tok' },
    });
  });
});

describe('compute machine summary', () => {
  const probe = {
    reachable: true,
    message: null,
    needs_sign_in: false,
    cores: 16,
    load1: 0.5,
    mem_total_bytes: 64 * 1024 ** 3,
    mem_avail_bytes: 32 * 1024 ** 3,
    gpus: [],
    disk_free_bytes: 200 * 1024 ** 3,
    disk_total_bytes: 500 * 1024 ** 3,
    slurm: null,
  };
  const gpu = (name: string) => ({ name, util_pct: 3, mem_used_mib: 100, mem_total_mib: 1536 });

  test('one GPU name for a uniform machine, a count for a mixed one', () => {
    expect(probeChips({ ...probe, gpus: [gpu('A100'), gpu('A100')] })).toContainEqual({ kind: 'gpus', count: 2, name: 'A100' });
    expect(probeChips({ ...probe, gpus: [gpu('A100'), gpu('T4')] })).toContainEqual({ kind: 'gpus', count: 2, name: null });
  });

  test('cores, memory and free disk in order, no GPU chip without GPUs', () => {
    expect(probeChips(probe)).toEqual([
      { kind: 'cores', count: 16 },
      { kind: 'memory', size: '64 GB' },
      { kind: 'free', size: '200 GB' },
    ]);
  });
});
