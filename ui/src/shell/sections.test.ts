// Which section a path belongs to, and the route guards per host.
import { describe, expect, test } from 'vitest';
import { experimentsGuard, isNarrow, notebooksRedirect, railEntries, sectionOf, webGuard, workflowsGuard, type Host } from './sections';

const desktop: Host = { desktop: true, web: false, cloudWeb: false };
const gateway: Host = { desktop: false, web: true, cloudWeb: false };
const cloud: Host = { desktop: false, web: true, cloudWeb: true };

test.each([
  ['/agents', false, 'agents'],
  ['/skills', false, 'agents'],
  ['/agentsx', false, 'home'],
  ['/files/a/b', false, 'library'],
  ['/workflows/library/notebooks', false, 'workflows'],
  ['/experiment/s1', false, 'bench'],
  ['/experiments', false, 'bench'],
  ['/settings/connectors', false, 'connectors'],
  ['/settings/connectors', true, 'settings'],
  ['/settings/general', false, 'settings'],
  ['/runs', false, 'settings'],
  ['/runs', true, 'home'],
  ['/history', true, 'home'],
  ['/live', false, 'home'],
  ['/', false, 'home'],
])('sectionOf(%s, cloud web %s) is %s', (path, cloudWeb, section) => {
  expect(sectionOf(path, cloudWeb)).toBe(section);
});

describe('guards', () => {
  test('the web guard sends only the cloud web client away', () => {
    expect([desktop, gateway, cloud].map(webGuard)).toEqual([null, null, '/live']);
  });

  test('experiments need their preview switch', () => {
    expect(experimentsGuard(false)).toBe('/live');
    expect(experimentsGuard(true)).toBeNull();
  });

  test.each([
    [desktop, true, null],
    [desktop, false, '/live'],
    [gateway, true, '/live'],
    [cloud, true, '/live'],
    [{ desktop: true, web: true, cloudWeb: false }, true, '/live'],
  ])('workflows on %j with the switch %s', (host, on, redirect) => {
    expect(workflowsGuard(host, on)).toBe(redirect);
  });

  test('notebooks move under workflows only in the desktop shell with workflows on', () => {
    expect(notebooksRedirect(desktop, true)).toBe('/workflows/library/notebooks');
    expect(notebooksRedirect(desktop, false)).toBeNull();
    expect(notebooksRedirect(gateway, true)).toBeNull();
  });
});

test('the cloud web client rail shows only home and settings (and activity with content)', () => {
  const flags = { betaExperimentsEnabled: true, betaWorkflowsEnabled: true, activityHasContent: false };
  const shown = (h: Host, f = flags) =>
    Object.entries(railEntries(h, f))
      .filter(([, v]) => v)
      .map(([k]) => k);
  expect(shown(cloud)).toEqual(['home', 'settings']);
  expect(shown(cloud, { ...flags, activityHasContent: true })).toEqual(['home', 'activity', 'settings']);
  expect(shown(desktop)).toEqual(['home', 'agents', 'connectors', 'library', 'bench', 'workflows', 'help', 'activity', 'settings']);
});

test.each([
  [768, 1, false, true],
  [769, 1, false, false],
  [700, 1.2, true, false],
  [700, 1.2, false, true],
])('isNarrow(%i px, zoom %d, desktop %s) is %s', (width, zoom, desk, narrow) => {
  expect(isNarrow(width, zoom, desk)).toBe(narrow);
});

test.each([
  ['a Sunday afternoon', new Date(2026, 11, 20, 15, 30), new Date(2026, 11, 20), new Date(2026, 11, 14)],
  ['just after midnight', new Date(2026, 11, 14, 0, 0, 1), new Date(2026, 11, 14), new Date(2026, 11, 8)],
  ['across the turn of the year', new Date(2027, 0, 3, 23, 59), new Date(2027, 0, 3), new Date(2026, 11, 28)],
  ['across the end of March', new Date(2026, 3, 2, 9, 0), new Date(2026, 3, 2), new Date(2026, 2, 27)],
])('usage windows on %s: local midnight today and six days before', async (_, now, today, week) => {
  const { usageWindows } = await import('./usageStore');
  const w = usageWindows(now);
  expect(new Date(w.todayStartMs)).toEqual(today);
  expect(new Date(w.weekStartMs)).toEqual(week);
});
