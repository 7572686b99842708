// The sweep card drawn from a question's tracker: the plan to choose from, and the values
// with their default ticks and the count the compute button carries.
import { renderToStaticMarkup } from 'react-dom/server';
import { I18nextProvider } from 'react-i18next';
import { beforeAll, expect, test } from 'vitest';
import type { SweepTracker } from '../../agents/sync/sweeps';
import { i18n, initTexts } from '../../i18n';
import { ExhaustiveCard, SweepCardView } from './SweepCards';

beforeAll(async () => {
  await initTexts();
  await i18n.changeLanguage('en');
});

const base: SweepTracker = { sweepId: 's1', sessionId: 'ses', messageId: 'm1', phase: 'prepared', busy: false, answered: false, failures: 0 };
const draw = (tracker: SweepTracker, node = <SweepCardView block={{ messageId: 'm1', sweepId: 's1' }} tracker={tracker} />) => {
  const html = renderToStaticMarkup(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>);
  return html.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ');
};

test('a prepared sweep offers its pages, all ticked, with the estimate and the capped note', () => {
  const text = draw({
    ...base,
    plan: {
      criterion: 'melting point',
      computation: null,
      poolCapped: true,
      pages: [
        { id: 'a', title: 'Lab log', pageCount: 10 },
        { id: 'b', title: 'Paper', pageCount: 20 },
      ],
    },
  });
  expect(text).toContain('2 pages to read · under 1 min');
  expect(text).toContain('Lab log');
  expect(text).toContain('Page limit reached: this answer is not exhaustive.');
  expect(text).toContain('Start reading (2 pages)');
});

test('values: the compute button counts the default ticks; unusable rows say why', () => {
  const text = draw({
    ...base,
    phase: 'running',
    status: {
      status: 'values',
      values: {
        rows: [
          { key: 'k1', title: 'Paper A', value: '12.5', unit: 'mg', pageResult: true },
          { key: 'k2', title: 'Paper A', value: '13', unit: 'mg' },
          { key: 'k3', title: 'Paper B', value: 'a few', reason: 'not a single number' },
        ],
      },
    },
  });
  expect(text).toContain('Values found');
  expect(text).toContain('Several values: this page counts once');
  expect(text).toContain('Not used: not a single number');
  expect(text).toContain('Compute with 1 value');
});

test('no sweep: the stored error or "The search stopped."; a done sweep draws nothing', () => {
  expect(draw(base, <SweepCardView block={{ messageId: 'm1', error: 'Lab project not allowed.' }} tracker={undefined} />)).toContain(
    'Lab project not allowed.',
  );
  expect(draw(base, <SweepCardView block={{ messageId: 'm1' }} tracker={undefined} />)).toContain('The search stopped.');
  expect(draw({ ...base, phase: 'done' }).trim()).toBe('');
});

test('the answer card counts pages and lists the kept values', () => {
  const text = draw(
    base,
    <ExhaustiveCard
      block={{ answer: 'It melts at [[41 °C]].', read: 1, relevant: 3, poolCapped: false, values: [{ title: 'Paper A', value: '41', unit: '°C' }] }}
    />,
  );
  expect(text).toContain('1 page read, 3 relevant');
  expect(text).toContain('Paper A 41 °C');
  expect(text).not.toContain('Page limit reached');
});
