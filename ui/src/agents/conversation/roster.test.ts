import { describe, expect, it } from 'vitest';
import { checkAgentName, displayName, roster, toolServerName, userAgentSkills, type RosterContext } from './roster';

const t = (key: string) => `«${key}»`;
const all: RosterContext = { experimentsBeta: true, desktop: true, cloudOn: true, onEngine: true, webHelpOff: false };

describe('agent roster', () => {
  it.each<[string, Partial<RosterContext>, string[]]>([
    ['everything on', {}, ['build', 'reviewer', 'experiment', 'knowledge', 'builder', 'help', 'user/alpha', 'user/Beta', 'user/zeta']],
    ['experiments beta off', { experimentsBeta: false }, ['build', 'reviewer', 'knowledge', 'builder', 'help', 'user/alpha', 'user/Beta', 'user/zeta']],
    [
      'web client with cloud off and help hidden',
      { desktop: false, cloudOn: true, webHelpOff: true },
      ['build', 'reviewer', 'experiment', 'user/alpha', 'user/Beta', 'user/zeta'],
    ],
    ['outside agent', { onEngine: false, cloudOn: false }, ['build', 'reviewer', 'experiment', 'builder', 'user/alpha', 'user/Beta', 'user/zeta']],
  ])('%s', (_name, ctx, expected) => {
    const installed = ['user/zeta', 'help', 'builder', 'knowledge', 'experiment', 'reviewer', 'build', 'user/Beta', 'user/alpha', 'plan', 'workflow-builder'];
    expect(roster(installed, { ...all, ...ctx }, t)).toEqual(expected);
  });

  it('leaves out built-in roles that are not installed, and names agents for people', () => {
    expect(roster(['build', 'user/x'], all, t)).toEqual(['build', 'user/x']);
    expect([displayName('user/My agent', t), displayName('reviewer', t), displayName('connector-builder', t), displayName('build', t)]).toEqual([
      'My agent',
      '«pages:agents.names.reviewer»',
      '«settings:connectors.builder.name»',
      'build',
    ]);
    expect(['knowledge-brain', 'google-drive', 'my_lab-server'].map(toolServerName)).toEqual(['Zuzuzarav Ivave', 'Google Drive', 'My lab server']);
  });

  it('offers a skill only while the last rule that matches it allows it', () => {
    const rules = [
      { permission: 'skill', pattern: '*', action: 'deny' as const },
      { permission: 'skill', pattern: 'plots', action: 'allow' as const },
      { permission: 'skill', pattern: 'stats', action: 'allow' as const },
      { permission: 'skill', pattern: 'large-file', action: 'allow' as const },
      { permission: 'bash', pattern: 'stats', action: 'allow' as const },
      { permission: 'skill', pattern: 'stats', action: 'deny' as const },
    ];
    expect(userAgentSkills(rules)).toEqual(['plots']);
    expect(userAgentSkills([...rules, { permission: 'skill', pattern: '*', action: 'deny' }])).toEqual([]);
  });

  it.each<[string, string | null]>([
    ['  ', 'required'],
    ['x'.repeat(49), 'tooLong'],
    ['é'.repeat(48), null],
    ['a/b', 'chars'],
    ['why?', 'chars'],
    ['tab\there', 'chars'],
    ['.hidden', 'chars'],
    ['trailing.', 'chars'],
    ['Reviewer', 'reserved'],
    ['Rezensent', 'reserved'],
    ['com1', 'reserved'],
    ['NUL.notes', 'reserved'],
    ['console', null],
    ['Lab Helper', 'taken'],
    ['Lab Helper 2', null],
  ])('the name %j is %s', (name, problem) => {
    expect(checkAgentName(name, ['Reviewer', 'Rezensent', 'Quamor'], ['lab helper'])).toBe(problem);
  });
});
