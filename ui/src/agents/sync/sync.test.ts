// The history passes against a command layer written from the backend's descriptions:
// mirror bookkeeping, cloud history classification, transcript revision rules, biome
// removals, knowledge routing and the sweep back-off.
import { describe, expect, test } from 'vitest';
import { planRemoval, removalFolders, transcriptEngine } from './biome';
import { answerMarkdown, answerPartId, chooseRoute, labProjectOf, readAnswerPart, readRunPart, restoredPhase, runPartId, sweepDelay } from './knowledge';
import {
  cloudHistoryPass,
  cloudPassEffects,
  engineConversations,
  storageFullMessage,
  decidePublish,
  emptyRecord,
  mirrorPass,
  readRecord,
  singleFlight,
  transcriptRevision,
  type CloudCommands,
  type MirrorCommands,
  type MirrorEntry,
} from './passes';

// A mirror folder: files with modification times; writing a file moves its time on.
function mirrorFolder(files: MirrorEntry[]) {
  let clock = 1000;
  const calls: string[] = [];
  const commands: MirrorCommands = {
    list: async () => files.map((f) => ({ ...f })),
    importSession: async (_d, id) => {
      calls.push(`import ${id}`);
    },
    exportSession: async (_d, id, previous) => {
      calls.push(`export ${id} ${previous}`);
      clock += 1;
      const f = files.find((x) => x.session_id === id);
      if (f) f.modified = clock;
      else files.push({ session_id: id, modified: clock });
      return { hash: `h-${id}-${clock}`, written: true };
    },
  };
  return { commands, calls, files };
}

describe('mirror folder', () => {
  test("the machine's own writes are not imported back, and unchanged files are not imported again", async () => {
    const folder = mirrorFolder([{ session_id: 'remote', modified: 50 }]);
    const first = await mirrorPass('/m', [{ id: 'local', updated: 10 }], emptyRecord(), folder.commands);
    expect(first).toMatchObject({ imported: 1, exported: 1, arrived: ['remote'], errors: [] });
    expect(folder.calls).toEqual(['import remote', 'export local null']);
    folder.calls.length = 0;
    const second = await mirrorPass(
      '/m',
      [
        { id: 'local', updated: 10 },
        { id: 'remote', updated: 50 },
      ],
      first.record,
      folder.commands,
    );
    expect(folder.calls).toEqual(['export remote null']);
    folder.calls.length = 0;
    await mirrorPass(
      '/m',
      [
        { id: 'local', updated: 11 },
        { id: 'remote', updated: 50 },
      ],
      second.record,
      folder.commands,
    );
    expect(folder.calls).toEqual([`export local h-local-1001`]);
  });

  test('a failing import is reported and the rest of the pass goes on', async () => {
    const folder = mirrorFolder([
      { session_id: 'a', modified: 1 },
      { session_id: 'b', modified: 2 },
    ]);
    folder.commands.importSession = async (_d, id) => {
      if (id === 'a') throw new Error('The mirror file of a is damaged.');
    };
    const result = await mirrorPass('/m', [], emptyRecord(), folder.commands);
    expect(result).toMatchObject({ imported: 1, errors: ['The mirror file of a is damaged.'] });
    expect(result.record.synced).toEqual({ b: 2 });
  });

  test('an unreadable bookkeeping record reads as empty', () => {
    expect(readRecord('{oops')).toEqual(emptyRecord());
  });
});

function cloud(
  remote: { session_id: string; hash?: string; updated_at: string }[],
  options: { merged?: boolean; failPull?: Record<string, { code?: string; message: string }[]> } = {},
) {
  const calls: string[] = [];
  const commands: CloudCommands = {
    list: async () => remote,
    pull: async (id) => {
      calls.push(`pull ${id}`);
      const failure = options.failPull?.[id]?.shift();
      if (failure) throw failure;
      return { hash: `pulled-${id}` };
    },
    push: async (id, previous) => {
      calls.push(`push ${id} ${previous}`);
      return { hash: `pushed-${id}`, written: true, updated_at: '2026-01-01T00:00:05Z', merged: options.merged };
    },
  };
  return { commands, calls };
}

describe('cloud history', () => {
  test('busy conversations are neither pulled nor pushed; others are pulled and pushed with their hashes', async () => {
    const c = cloud([
      { session_id: 'busy', hash: 'x', updated_at: '2026-01-01T00:00:00Z' },
      { session_id: 'changed', hash: 'new', updated_at: '2026-01-01T00:00:01Z' },
      { session_id: 'same', hash: 'h-same', updated_at: '2026-01-01T00:00:02Z' },
    ]);
    const record = { exported: { changed: 5, same: 5 }, synced: {}, hash: { same: 'h-same' } };
    const result = await cloudHistoryPass(
      [
        { id: 'busy', updated: 1, busy: true },
        { id: 'changed', updated: 5 },
        { id: 'same', updated: 5 },
        { id: 'new', updated: 9 },
      ],
      record,
      c.commands,
    );
    expect(c.calls).toEqual(['pull changed', 'push new null', 'push changed pulled-changed']);
    expect(result).toMatchObject({ pulled: 1, sent: 2, firstPass: true });
    expect(result.record.synced.same).toBe(Date.parse('2026-01-01T00:00:02Z'));
  });

  test('a merged push stays unsynced so the next pass pulls the merge', async () => {
    const c = cloud([], { merged: true });
    const result = await cloudHistoryPass([{ id: 'a', updated: 1 }], emptyRecord(), c.commands);
    expect(result.sent).toBe(1);
    expect(result.record.synced).toEqual({});
    expect(result.record.hash).toEqual({ a: 'pushed-a' });
  });

  test('an old format is re-sent in full; another pull failure is retried once', async () => {
    const c = cloud(
      [
        { session_id: 'old', hash: 'o', updated_at: '2026-01-01T00:00:00Z' },
        { session_id: 'flaky', hash: 'f', updated_at: '2026-01-01T00:00:00Z' },
      ],
      { failPull: { old: [{ code: 'old_format', message: 'old' }], flaky: [{ message: 'timeout' }] } },
    );
    const result = await cloudHistoryPass([{ id: 'old', updated: 1 }], { exported: { old: 1 }, synced: {}, hash: {} }, c.commands);
    expect(c.calls).toEqual(['pull old', 'pull flaky', 'pull flaky', 'push old null']);
    expect(result.errors).toEqual([]);
  });

  test.each([
    ['signed out is a quiet pass', { code: 'signed_out', message: 'x' }, { off: true, errors: [] }],
    ['another failure is its message', { code: 'server', message: 'The cloud is down.' }, { off: false, errors: ['The cloud is down.'] }],
  ])('%s', async (_name, failure, expected) => {
    const commands: CloudCommands = { list: async () => Promise.reject(failure), pull: async () => null, push: async () => null };
    expect(await cloudHistoryPass([], emptyRecord(), commands)).toMatchObject(expected);
  });

  test('a pass started while another runs leads to exactly one more pass', async () => {
    let runs = 0;
    let release: () => void = () => {};
    const pass = singleFlight(async () => {
      runs += 1;
      if (runs === 1) await new Promise<void>((r) => (release = r));
      return runs;
    });
    const first = pass();
    void pass();
    void pass();
    release();
    expect(await first).toBe(2);
    expect(runs).toBe(2);
  });
});

describe('after a cloud history pass', () => {
  test('storage-full names are told once per run; loaded idle threads are read again; the inbox gets pulls but the one on screen, never on a first pass', () => {
    const told = new Set<string>();
    const view = { loaded: (id: string) => id !== 'c', running: (id: string) => id === 'b', current: 'a' };
    const pass = { pulledIds: ['a', 'b', 'c'], storageFull: ['big.h5', 'big.h5', 'run.log'], firstPass: false };
    expect(cloudPassEffects(pass, told, view)).toEqual({ storageFull: ['big.h5', 'run.log'], reload: ['a'], inbox: ['b', 'c'] });
    expect(cloudPassEffects({ ...pass, storageFull: ['run.log', 'new.csv'], firstPass: true }, told, view)).toEqual({
      storageFull: ['new.csv'],
      reload: ['a'],
      inbox: [],
    });
    expect(storageFullMessage(['new.csv'])).toBe("Your lab's storage is full: new.csv stays on this computer only. For more space, contact Quamor.");
    expect(storageFullMessage(['a', 'b'])).toBe("Your lab's storage is full: a, b stay on this computer only. For more space, contact Quamor.");
    // The store's list carries outside agents' conversations; the engine has none of them.
    expect(engineConversations([{ id: 'ses_1' }, { id: 'agent-1' }], { 'agent-1': { agentId: 'cli-codex' } })).toEqual([{ id: 'ses_1' }]);
  });
});

describe('transcript revisions', () => {
  const local = { title: 'T', transcript: '# T\nline one\nline two' };
  test.each([
    ['first publication', null, null, null, { action: 'publish', base: null }],
    ['remote published by this device', 'r1', 'r1', null, { action: 'publish', base: 'r1' }],
    ['remote changed elsewhere and not extended', 'r0', 'r1', { revision: 'r1', title: 'T', transcript: '# T\nsomething else' }, { action: 'leave' }],
    [
      'remote only extended by the local body',
      'r0',
      'r1',
      { revision: 'r1', title: 'T', transcript: '# Old title\nline one' },
      { action: 'publish', base: 'r1' },
    ],
    ['remote moved on while reading', 'r0', 'r1', { revision: 'r2', title: 'T', transcript: '# T\nline one' }, { action: 'leave' }],
  ] as const)('%s', async (_name, stored, remoteRevision, remote, expected) => {
    expect(await decidePublish(local, stored, remoteRevision, async () => remote)).toEqual(expected);
  });

  test('an identical remote copy is only recorded', async () => {
    const revision = await transcriptRevision(local.title, local.transcript);
    expect(revision).toMatch(/^[0-9a-f]{64}$/);
    expect(await decidePublish(local, null, revision, async () => null)).toEqual({ action: 'store', revision });
  });
});

describe('biome removals', () => {
  test('folders still used by another project stay; running conversations wait', () => {
    const removal = { id: 'b', path: '/lab/new', movedFrom: ['/lab/old', '/lab/shared'], at: 100 };
    const folders = removalFolders(removal, ['/lab/shared']);
    expect(folders).toEqual(['/lab/new', '/lab/old']);
    expect(
      planRemoval(removal, folders, [
        { id: 'idle', directory: '/lab/old/sub', created: 10, busy: false },
        { id: 'running', directory: '/lab/new', created: 10, busy: true },
        { id: 'later', directory: '/lab/new', created: 200, busy: false },
        { id: 'elsewhere', directory: '/lab/newer', created: 10, busy: false },
      ]),
    ).toEqual({ remove: ['idle'], waiting: ['running'] });
    expect(transcriptEngine('cli-claude-code~acc1')).toBe('claude-code');
    expect(transcriptEngine(null)).toBe('opencode');
  });
});

describe('knowledge questions', () => {
  test('the sweep back-off is 3, 6, 12, 24, 48 and then 60 seconds, and stops after 8 failures', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 8, 9].map(sweepDelay)).toEqual([3000, 3000, 6000, 12000, 24000, 48000, 60000, 60000, null]);
  });

  test('a failed route falls back to an ordinary turn and says why in the log', async () => {
    const lines: string[] = [];
    const asked: (string | null)[] = [];
    const route = await chooseRoute('q', 'quamor/big', {
      route: async (_q, model) => {
        asked.push(model);
        throw { code: 'rate_limited', status: 429, message: 'Slow down' };
      },
      log: (l) => lines.push(l),
    });
    expect(route).toEqual({ route: 'classic', fellBack: true });
    expect(asked).toEqual(['big']);
    expect(lines).toEqual(['knowledge route fell back to classic: rate_limited (HTTP 429) Slow down']);
  });

  test('answers show their marked words in bold; a lab project needs a linked project and, once listed, the lab', () => {
    expect(answerMarkdown('The [[third]] batch and [[x]] but not [[a\nb]] or [[]]')).toBe('The **third** batch and **x** but not [[a\nb]] or [[]]');
    const projects = [
      { path: '/w/p/', webWorkspaceId: 'LAB-1' },
      { path: '/w/q', webWorkspaceId: null },
    ];
    expect(labProjectOf('/w/p', projects, { status: 'loading', projects: [] })).toBe('LAB-1');
    expect(labProjectOf('/w/p', projects, { status: 'ready', projects: [{ id: 'lab-1' }] })).toBe('lab-1');
    expect(labProjectOf('/w/p', projects, { status: 'ready', projects: [{ id: 'other' }] })).toBeNull();
    expect(labProjectOf('/w/q', projects, { status: 'loading', projects: [] })).toBeNull();
    expect(labProjectOf('/w/p/sub', projects, { status: 'loading', projects: [] })).toBeNull();
  });

  test('stored parts: ids, valid answers only, and the phase a question restores to', () => {
    expect(runPartId('msg_0123456789abcdefGHIJ')).toBe('prt_fffffffffffe6789abcdefGHIJ');
    expect(answerPartId('msg_1')).toBe('prt_ffffffffffff0000000000msg1');
    expect(readAnswerPart('```quamor-exhaustive\n{"answer":"a","read":3,"relevant":1,"poolCapped":false}\n```')).toEqual({
      answer: 'a',
      read: 3,
      relevant: 1,
      poolCapped: false,
    });
    expect(readAnswerPart('```quamor-exhaustive\n{"answer":"a","read":"3","relevant":1,"poolCapped":false}\n```')).toBeNull();
    const failed = readRunPart('```quamor-exhaustive-run\n{"sweepId":"s","failed":true,"error":"gone"}\n```');
    expect(restoredPhase(failed!, false)).toBe('error');
    expect(restoredPhase({ sweepId: 's' }, false)).toBe('loading');
  });
});
