import { describe, expect, test } from 'vitest';
import { followsAfterScroll } from './follow';

describe('the thread follows its end across a scroll', () => {
  const box = (scrollTop: number, scrollHeight: number) => ({ scrollTop, scrollHeight, clientHeight: 600 });
  test.each([
    ['at the end', false, 0, box(9400, 10000), true],
    ['within the slack of the end', false, 0, box(9360, 10000), true],
    // Its own scroll to the end, told once the blocks that came into view were laid out at
    // their real height and the end went further down.
    ['moved down short of an end that grew', true, 4000, box(9400, 11305), true],
    ['not moved, the end grew below', true, 9400, box(9400, 11305), true],
    ['moved up by the person', true, 9400, box(9000, 10000), false],
    ['moved down by the person while not following', false, 4000, box(6000, 10000), false],
  ])('%s', (_, following, lastTop, at, follows) => {
    expect(followsAfterScroll(following, lastTop, at)).toBe(follows);
  });
  // Taken to an end that was nearer while blocks were guesses, then told once the text grew.
  test.each([
    ['moved up to where the thread put it', true, 70232, box(67799, 82509), 67799, true],
    ['moved up elsewhere', true, 70232, box(67000, 82509), 67799, false],
    ['moved up to where the thread put it, not following', false, 70232, box(67799, 82509), 67799, false],
  ])('%s', (_, following, lastTop, at, own, follows) => {
    expect(followsAfterScroll(following, lastTop, at, own)).toBe(follows);
  });
});
