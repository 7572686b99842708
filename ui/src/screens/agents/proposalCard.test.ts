import { expect, test } from 'vitest';
import { blockedDrafts, readProposal } from './proposalCard';

test('the card reads each draft with its status, and a new agent with a reserved name is blocked', () => {
  const view = readProposal(
    {
      agents: [
        { name: 'helper', description: 'Helps.', skills: ['demo'], status: 'new', problem: null },
        { name: 'Reviewer', description: 'Checks.', skills: [], status: 'new', problem: null },
        { name: 'old', description: 'Was there.', skills: [], status: 'replaces', problem: '' },
      ],
      skills: [{ name: 'bad', description: 'x', status: 'blocked', problem: 'No name in its front matter.' }],
      fingerprint: 'f1',
    },
    (name) => name.toLowerCase() === 'reviewer',
    'This name is reserved.',
  );
  expect(view.agents.map((a) => [a.name, a.status, a.problem])).toEqual([
    ['helper', 'new', null],
    ['Reviewer', 'blocked', 'This name is reserved.'],
    ['old', 'replaces', null],
  ]);
  expect(blockedDrafts(view).map((r) => r.name)).toEqual(['Reviewer', 'bad']);
  // A status the card does not know can never be installed.
  expect(readProposal({ agents: [{ name: 'x', status: 'weird' }], skills: [], fingerprint: '' }, () => false, '').agents[0]!.status).toBe('blocked');
});
