// The thread's cards: which findings stay open, the reviewer card's words, the figure's SVG
// read back from its address, its file name, and where a note lands.
import type { ReactElement } from 'react';
import { I18nextProvider } from 'react-i18next';
import { renderToStaticMarkup as render } from 'react-dom/server';
import { beforeAll, describe, expect, test } from 'vitest';
import type { Finding } from '../../agents/conversation/thread';
import { i18n, initTexts } from '../../i18n';
import { clickPosition, figureCommentText, figureFileName, reviewView, svgOfDataUrl } from './cards';
import { ReviewerBlock } from './ReviewerBlock';

const renderToStaticMarkup = (el: ReactElement) => render(<I18nextProvider i18n={i18n}>{el}</I18nextProvider>);

beforeAll(async () => {
  await initTexts();
  await i18n.changeLanguage('en');
});

const f = (level: Finding['level'], title: string, extra: Partial<Finding> = {}): Finding => ({ level, title, ...extra });

describe('reviewer findings', () => {
  const findings = [f('error', 'Wrong p-value'), f('ok', 'Citation resolves'), f('warn', 'Unsourced number')];
  test.each([
    ['nothing dismissed', [], ['Wrong p-value', 'Unsourced number'], 0, false],
    ['an open one dismissed', [0], ['Unsourced number'], 1, false],
    ['all dismissed', [0, 1, 2], [], 3, true],
  ])('%s', (_name, gone, open, dismissed, all) => {
    const view = reviewView(findings, new Set(gone));
    expect(view.open.map((x) => x.title)).toEqual(open);
    expect(view.dismissed).toBe(dismissed);
    expect(view.allDismissed).toBe(all);
  });

  test('no findings is not "all dismissed"', () => {
    expect(reviewView([], new Set()).allDismissed).toBe(false);
  });

  test('the card names the reviewer, counts findings, words levels and checks, and offers a re-check of the open ones', () => {
    const html = renderToStaticMarkup(
      <ReviewerBlock
        findings={[
          f('error', 'Axis mislabelled', { check: 'figure', evidence: 'plot.py:12' }),
          f('warn', 'Old source', { tag: 'dates', check: 'citation' }),
          f('ok', 'Fine', { check: 'number' }),
        ]}
        note="Three checks."
        onRecheck={() => {}}
      />,
    );
    const text = html.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ');
    expect(text).toContain('Reviewer · 3 findings');
    expect(text).toContain('Error figure ↔ code Axis mislabelled');
    expect(text).toContain('Warn dates Old source');
    expect(text).toContain('OK number Fine');
    expect(text).toContain('Re-check 2 open findings');
    expect(html).toContain('<code class="lc-finding-evidence">plot.py:12</code>');
    expect(html).toContain('aria-label="Dismiss this finding"');
  });

  test('while a review runs the re-check is disabled and says why', () => {
    const html = renderToStaticMarkup(<ReviewerBlock findings={[f('warn', 'x')]} onRecheck={() => {}} busy />);
    expect(html).toMatch(/<button type="button" disabled="" title="A review is already running; try again when it ends">Re-check 1 open finding<\/button>/);
  });
});

describe('figure files', () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg"><text>µ ≤ 5</text></svg>';
  test.each([
    ['base64', `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`],
    ['base64 with a charset', `data:image/svg+xml;charset=utf-8;base64,${Buffer.from(svg).toString('base64')}`],
    ['percent-encoded', `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`],
    ['plain', `data:image/svg+xml,${svg.replace(/%/g, '%25')}`],
  ])('an SVG data address (%s) gives its text back', (_name, src) => {
    expect(svgOfDataUrl(src)).toBe(svg);
  });

  test.each([
    ['a PNG', 'data:image/png;base64,iVBORw0KGgo=', 'The figure is not an SVG image.'],
    ['a web address', 'https://example.org/fig.svg', 'The figure is not an SVG image.'],
    ['broken percent-encoding', 'data:image/svg+xml,%E0%A4%A', 'The figure data is damaged.'],
  ])('%s cannot be saved as an SVG and says why', (_name, src, message) => {
    expect(() => svgOfDataUrl(src)).toThrow(message);
  });

  test.each([
    ['Dose response', 'Dose response.svg'],
    ['../../etc/passwd', '-..-etc-passwd.svg'],
    ['a\\b\nc', 'a-b-c.svg'],
    ['', 'figure.svg'],
  ])('the title %j is saved as %j', (title, name) => {
    expect(figureFileName(title)).toBe(name);
  });
});

describe('notes on a figure', () => {
  const rect = { left: 100, top: 50, width: 200, height: 100 };
  test.each([
    [200, 100, { x: 50, y: 50 }],
    [90, 40, { x: 0, y: 0 }],
    [400, 200, { x: 100, y: 100 }],
  ])('a click at (%i, %i) lands at %j', (x, y, at) => {
    expect(clickPosition(rect, x, y)).toEqual(at);
  });

  test('the note sent names the figure and the rounded position', () => {
    expect(figureCommentText('Fig. 2', { x: 33.4, y: 66.6, note: 'label this peak' })).toBe('On the figure Fig. 2, at (33%, 67%): label this peak');
  });
});
