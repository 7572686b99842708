// The rules that turn a role's permissions into an outside agent's limits.
import { describe, expect, test } from 'vitest';
import { buildProfile, deniedGroups, engineKind, readRules, type PermissionRule } from './roleProfile';

const allow = (permission: string, pattern = '*'): PermissionRule => ({ permission, pattern, action: 'allow' });
const deny = (permission: string, pattern = '*'): PermissionRule => ({ permission, pattern, action: 'deny' });

describe('denied tool groups', () => {
  test.each<[string, PermissionRule[], string[]]>([
    ['no rules deny nothing', [], []],
    [
      'everything denied, then reading allowed again',
      [deny('*'), allow('read'), allow('grep'), allow('glob')],
      ['task', 'edit', 'bash', 'webfetch', 'websearch'],
    ],
    ['a later allow for the same pattern lifts a deny', [deny('bash'), allow('bash')], []],
    ['a deny of one pattern only still denies the group', [allow('*'), deny('bash', 'rm *')], ['bash']],
    ['edit stays open while shell and edits are both allowed', [deny('edit', '*.lock'), allow('bash'), allow('edit')], []],
    ['wildcards in the permission name', [deny('web*')], ['webfetch', 'websearch']],
  ])('%s', (_name, rules, denied) => {
    expect(deniedGroups(rules)).toEqual(denied);
  });

  test('rules read the same from both engine families', () => {
    expect(
      readRules([
        { permission: 'bash', pattern: '*', action: 'deny' },
        { action: 'edit', resource: '*', effect: 'deny' },
        { permission: 'x', action: 'maybe' },
      ]),
    ).toEqual([deny('bash'), deny('edit')]);
  });
});

describe('the profile of a role', () => {
  const role = { name: 'reviewer', description: 'Checks work', prompt: 'Look closely.', rules: [deny('edit'), deny('bash')] };

  test('Claude Code gets the native tools of every denied group disallowed and no engine tool servers', () => {
    const { profile } = buildProfile({ kind: 'claude', role, toolsKey: 'quamor-role-1', delegates: false, skills: [] });
    const options = (profile.sessionMeta as { claudeCode: { options: { disallowedTools: string[]; strictMcpConfig: boolean } } }).claudeCode.options;
    expect(options.strictMcpConfig).toBe(true);
    expect(options.disallowedTools.sort()).toEqual(['Agent', 'Bash', 'Edit', 'NotebookEdit', 'Skill', 'Task', 'Write']);
    expect(profile).toMatchObject({ agent: 'reviewer', modeId: 'default', excludeDefaultMcp: true });
    expect(profile.browserLease).toBeUndefined();
  });

  test('Codex reads only, with the workspace file tools, and an unrestricted account gets a browser lease', () => {
    expect(buildProfile({ kind: 'codex', role, toolsKey: 'k', delegates: false, skills: [] })).toMatchObject({
      profile: { modeId: 'read-only', sessionMeta: { quamorPermissions: { denied: ['task', 'edit', 'bash'] } } },
      fileTools: true,
    });
    const plain = buildProfile({ kind: 'codex', role: null, toolsKey: 'quamor-role-abc:def-0123456789', delegates: true, skills: [] }).profile;
    expect(plain).toMatchObject({ modeId: 'workspace-write', browserLease: 'tep-f-0123456789', delegationKey: 'quamor-role-abc:def-0123456789' });
    expect(buildProfile({ kind: 'claude', role: null, toolsKey: 'k', delegates: false, task: { automatic: true }, skills: [] }).profile).toMatchObject({
      modeId: 'auto',
      excludeDefaultMcp: true,
    });
  });

  test('only Claude Code and Codex agents can carry a role', () => {
    expect(engineKind({ id: 'cli-codex~a', name: 'Codex · a', command: 'quamor-account', args: [] })).toBe('codex');
    expect(engineKind({ id: 'x', name: 'Mine', command: 'npx', args: ['@zed-industries/codex-acp'] })).toBe('codex');
    expect(() => engineKind({ id: 'x', name: 'Other', command: 'gemini', args: [] })).toThrow('This engine cannot apply Quamor agent permissions.');
  });
});
