import { describe, expect, test } from 'vitest';
import type { ConnectorDraft } from '../../agents/conversation/editorDrafts';
import {
  applyConnectorProposal,
  connectorMessageProposal,
  conversationOf,
  linkConversation,
  unlinkConnector,
  withoutConnectorProposal,
} from './connectorProposal';

const REV = 'rev-5';
const draft: ConnectorDraft = { name: 'Weather', type: 'remote', command: [], url: 'https://tools.vendor.com/mcp', logoUrl: 'https://cdn.vendor.com/logo.png' };
const body = (over: Record<string, unknown> = {}) => JSON.stringify({ editor_revision: REV, editor_draft: draft, ...over });
const fenced = (content: string) => ['```quamor-connector-proposal', content, '```'].join('\n');

describe("an outside agent's connector block", () => {
  test.each([
    ['one block', `Ready.\n${fenced(body())}`, REV, true],
    ['a stale revision', fenced(body()), 'rev-4', false],
    ['two blocks', `${fenced(body())}\n${fenced(body())}`, REV, false],
    // Surrounding fences are not examined for the connector builder.
    ['inside another fence', `~~~\n${fenced(body())}\n~~~`, REV, true],
    ['a logo on plain http', fenced(body({ editor_draft: { ...draft, logoUrl: 'http://cdn.vendor.com/l.png' } })), REV, false],
    ['a logo on a .internal host', fenced(body({ editor_draft: { ...draft, logoUrl: 'https://logos.corp.internal/l.png' } })), REV, false],
    ['an extra draft key', fenced(body({ editor_draft: { ...draft, token: 'x' } })), REV, false],
    ['a command line with a line break', fenced(body({ editor_draft: { ...draft, type: 'local', command: ['a\nb'] } })), REV, false],
  ])('%s', (_, text, revision, ok) => {
    const p = connectorMessageProposal(text, revision, 3);
    expect(p !== null).toBe(ok);
    if (p) expect(p).toEqual({ id: `acp:${REV}:3`, revision: REV, draft });
  });

  test('a message is drawn without any valid block, whatever its revision', () => {
    expect(withoutConnectorProposal(`Built it.\n${fenced(body({ editor_revision: 'old' }))}\nTest it.`)).toBe('Built it.\nTest it.');
    expect(withoutConnectorProposal(fenced(body()))).toBeNull();
    expect(withoutConnectorProposal(fenced('{not json'))).toBe(fenced('{not json'));
  });
});

describe('applying a connector proposal', () => {
  const baseline: ConnectorDraft = { name: '', type: 'local', command: [], url: '' };
  const proposal = { id: 'call-1', revision: REV, draft };
  const state = (form: ConnectorDraft, editing = false) => ({ form, baseline, revision: REV, applied: new Set<string>(), editing });

  test.each<[string, ConnectorDraft, boolean, ConnectorDraft]>([
    ['an untouched form takes everything', baseline, false, draft],
    // The person typed a URL: type, URL and command stay theirs together; name and logo move.
    [
      'a URL the person typed keeps the whole connection',
      { ...baseline, type: 'remote', url: 'https://mine.vendor.com/mcp' },
      false,
      { name: 'Weather', type: 'remote', command: [], url: 'https://mine.vendor.com/mcp', logoUrl: draft.logoUrl! },
    ],
    ['a name the person typed stays', { ...baseline, name: 'My weather' }, false, { ...draft, name: 'My weather' }],
    ['an edited connector keeps its name', { ...baseline, name: '' }, true, { ...draft, name: '' }],
    ['a logo the person removed or changed stays', { ...baseline, logoUrl: '' }, false, { ...draft, logoUrl: '' }],
  ])('%s', (_, form, editing, expected) => {
    const out = applyConnectorProposal(proposal, state(form, editing));
    expect(out.kind).toBe('applied');
    if (out.kind === 'applied') expect(out.form).toEqual(expected);
  });

  test('a proposal without a logo keeps the baseline logo and the form logo', () => {
    const withLogo = { ...baseline, logoUrl: 'https://cdn.vendor.com/a.png' };
    const { logoUrl: _, ...noLogo } = draft;
    const out = applyConnectorProposal(
      { ...proposal, draft: noLogo },
      { form: withLogo, baseline: withLogo, revision: REV, applied: new Set(), editing: false },
    );
    expect(out).toEqual({ kind: 'applied', form: { ...noLogo, logoUrl: withLogo.logoUrl }, baseline: { ...noLogo, logoUrl: withLogo.logoUrl } });
  });

  test('a stale revision, nothing sent yet, or an id applied before changes nothing', () => {
    expect(applyConnectorProposal({ ...proposal, revision: 'x' }, state(baseline))).toEqual({ kind: 'ignored' });
    expect(applyConnectorProposal(proposal, { ...state(baseline), revision: null })).toEqual({ kind: 'ignored' });
    expect(applyConnectorProposal(proposal, { ...state(baseline), applied: new Set(['call-1']) })).toEqual({ kind: 'ignored' });
  });
});

test('a connector name is linked to one builder conversation at a time, and removal empties it', () => {
  let links = linkConversation({}, 'c1', '');
  links = linkConversation(links, 'c1', 'weather');
  links = linkConversation(links, 'c2', 'weather');
  expect(links).toEqual({ c1: '', c2: 'weather' });
  expect(conversationOf(links, 'weather')).toBe('c2');
  expect(conversationOf(links, '')).toBeNull();
  // Every conversation stays in the map, so the History screen keeps hiding it.
  expect(unlinkConnector(links, 'weather')).toEqual({ c1: '', c2: '' });
});
