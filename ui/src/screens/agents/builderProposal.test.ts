import { describe, expect, test } from 'vitest';
import { applyProposal, messageProposal, proposalBlock, toolProposal, withoutProposal, type AgentDraft } from './builderProposal';

const draft: AgentDraft = { name: 'Analyst', description: 'Reads tables', skills: ['csv-tools'], instructions: 'Be brief.' };
const REV = 'rev-2';
const fenced = (content: string, label = 'quamor-agent-proposal') => ['```' + label, content, '```'].join('\n');
const body = (over: Record<string, unknown> = {}) => JSON.stringify({ editor_revision: REV, editor_draft: draft, ...over });

describe("an outside agent's proposal block", () => {
  test.each([
    ['one block, with trailing spaces after the labels', `Updated.\n${'```quamor-agent-proposal  '}\n${body()}\n${'```\t'}\nDone.`, true],
    ['two blocks', `${fenced(body())}\n${fenced(body())}`, false],
    ['a block inside another fence', `~~~~\n${fenced(body())}\n~~~~`, false],
    // A shorter or a different fence line does not close the outer fence.
    ['inside a fence that a shorter line does not close', `\`\`\`\`md\n\`\`\`\n${fenced(body())}\n\`\`\`\``, false],
    ['after a fence that was closed', `\`\`\`py\nx = 1\n\`\`\`\n${fenced(body())}`, true],
    ['an unclosed block', `${'```quamor-agent-proposal'}\n${body()}`, false],
    ['another label', fenced(body(), 'quamor-agent-proposals'), false],
  ])('%s', (_, text, found) => {
    expect(proposalBlock(text) !== null).toBe(found);
  });
});

describe("what an outside agent's block proposes", () => {
  const reserved = ['Quamor', 'Reviewer'];
  test.each([
    ['the current revision', body(), REV, true],
    ['a stale revision', body(), 'rev-3', false],
    ['an empty revision', body({ editor_revision: '' }), '', false],
    ['an extra key', body({ note: 'x' }), REV, false],
    ['a draft with an extra key', body({ editor_draft: { ...draft, mascot: 'x' } }), REV, false],
    ['a draft missing a key', body({ editor_draft: { name: 'A', description: '', skills: [] } }), REV, false],
    ['a reserved name', body({ editor_draft: { ...draft, name: 'reviewer' } }), REV, false],
    ['a 49-character name', body({ editor_draft: { ...draft, name: 'a'.repeat(49) } }), REV, false],
    ['a skill twice', body({ editor_draft: { ...draft, skills: ['a', 'a'] } }), REV, false],
    ['a skill with a space', body({ editor_draft: { ...draft, skills: ['my skill'] } }), REV, false],
    ['no JSON object', '[1]', REV, false],
  ])('%s', (_, content, revision, ok) => {
    const p = messageProposal(`Here it is.\n${fenced(content)}`, revision, 7, reserved);
    expect(p !== null).toBe(ok);
    if (p) expect(p).toEqual({ id: `acp:${REV}:7`, revision: REV, draft });
  });

  test('the message is drawn without its applied block, and not at all when nothing else remains', () => {
    expect(withoutProposal(`Updated the form.\n${fenced(body())}\nSave when ready.`)).toBe('Updated the form.\n\nSave when ready.');
    expect(withoutProposal(fenced(body()))).toBeNull();
    expect(withoutProposal('No block here.')).toBe('No block here.');
  });
});

test("the engine's tool call gives a proposal only with a draft in the editor's limits", () => {
  expect(toolProposal('call-1', { editor_draft: JSON.stringify(draft), editor_revision: REV })).toEqual({ id: 'call-1', revision: REV, draft });
  expect(toolProposal('call-1', { editor_draft: draft, editor_revision: REV })).toBeNull();
  expect(toolProposal('call-1', { editor_draft: '{not json', editor_revision: REV })).toBeNull();
  expect(toolProposal('call-1', { editor_draft: JSON.stringify({ ...draft, description: 'x'.repeat(1001) }), editor_revision: REV })).toBeNull();
  // 48 characters counted in code points, not UTF-16 units.
  expect(toolProposal('c', { editor_draft: JSON.stringify({ ...draft, name: '🧪'.repeat(48) }), editor_revision: REV })).not.toBeNull();
});

describe('applying a proposal to the form', () => {
  const baseline: AgentDraft = { name: 'Analyst', description: 'Old', skills: ['csv-tools'], instructions: 'Old rules.' };
  const proposal = {
    id: 'call-9',
    revision: REV,
    draft: { name: 'Table analyst', description: 'New', skills: ['csv-tools', 'plots'], instructions: 'New rules.' },
  };
  const installed = ['csv-tools', 'plots', 'large-file'];

  test('fields the person edited since the message keep their value; the rest take the proposal', () => {
    const form = { ...baseline, description: 'Typed by the person', skills: ['plots'] };
    const out = applyProposal(proposal, { form, baseline, revision: REV, applied: new Set() }, installed);
    expect(out).toEqual({
      kind: 'applied',
      form: { name: 'Table analyst', description: 'Typed by the person', skills: ['plots'], instructions: 'New rules.' },
      baseline: proposal.draft,
    });
  });

  test('a stale revision, nothing sent yet, or an id seen before changes nothing', () => {
    const state = { form: baseline, baseline, revision: REV, applied: new Set<string>() };
    expect(applyProposal({ ...proposal, revision: 'rev-1' }, state, installed)).toEqual({ kind: 'ignored' });
    expect(applyProposal(proposal, { ...state, revision: null }, installed)).toEqual({ kind: 'ignored' });
    expect(applyProposal(proposal, { ...state, applied: new Set(['call-9']) }, installed)).toEqual({ kind: 'ignored' });
  });

  test('a skill that is not installed or not assignable drops the proposal', () => {
    const state = { form: baseline, baseline, revision: REV, applied: new Set<string>() };
    expect(applyProposal({ ...proposal, draft: { ...proposal.draft, skills: ['missing'] } }, state, installed)).toEqual({ kind: 'unavailableSkill' });
    expect(applyProposal({ ...proposal, draft: { ...proposal.draft, skills: ['large-file'] } }, state, installed)).toEqual({ kind: 'unavailableSkill' });
  });
});
