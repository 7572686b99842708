import { describe, expect, test } from 'vitest';
import { anomalyColour, gridStep, latLabel, lonLabel, parseAnomaly } from './anomaly';
import { parsePhase } from './phase';
import { parseQcode } from './qcode';
import { parseDoscar, parseEigenval } from './vasp';

const doscar = (control: string, rows: string[]) => ['s', '0', '0', '0', 'x', control, ...rows].join('\n');

describe('DOSCAR', () => {
  test('five numbers a row make it spin-polarised', () => {
    const r = parseDoscar(doscar('10 -5 3 1.5 1', ['-1 0.5 0.25 1 1', '0 1 2 3 4', '1 2 1 4 5']));
    expect(r).toEqual({
      ok: true,
      value: { fermi: 1.5, points: 3, spin: true, energies: [-1, 0, 1], up: [0.5, 1, 2], down: [0.25, 2, 1] },
    });
  });

  test('three numbers a row are one spin, and reading stops at a short line', () => {
    const r = parseDoscar(doscar('10 -5 4 0 1', ['-1 1 1', '0 2 3', 'end', '1 2 3']));
    expect(r.ok && [r.value.spin, r.value.energies, r.value.down]).toEqual([false, [-1, 0], []]);
  });

  test.each([
    ['a short file', 'a\nb', 'not a DOSCAR (too few lines)'],
    ['a bad control line', doscar('1 2 3', ['0 1 1']), 'DOSCAR control line malformed'],
    ['a zero NEDOS', doscar('1 2 0 0', ['0 1 1']), 'DOSCAR NEDOS invalid'],
    ['no rows', doscar('1 2 5 0', ['x']), 'DOSCAR has no DOS rows'],
  ])('%s is refused', (_, text, error) => {
    expect(parseDoscar(text)).toEqual({ ok: false, error });
  });

  test('a huge NEDOS reads only the lines present', () => {
    const r = parseDoscar(doscar('1 2 1e12 0', ['0 1 1', '1 2 2']));
    expect(r.ok && r.value.points).toBe(2);
  });
});

describe('EIGENVAL', () => {
  const eigenval = (control: string, body: string[]) => ['1 1 1 2', 'x', 'x', 'x', 'x', control, '', ...body].join('\n');

  test('ISPIN = 2 gives up and down bands', () => {
    const body = ['0 0 0 1', '1 -2.0 -1.5 1 1', '2 3.0 3.5 1 1', '', '0.5 0 0 1', '1 -1.0 -0.5 1 1', '2 4.0 4.5 1 1'];
    const r = parseEigenval(eigenval('8 2 2', body));
    expect(r.ok && [r.value.spin, r.value.up, r.value.down, r.value.min, r.value.max]).toEqual([
      true,
      [
        [-2, -1],
        [3, 4],
      ],
      [
        [-1.5, -0.5],
        [3.5, 4.5],
      ],
      -2,
      4.5,
    ]);
  });

  test.each([
    ['a short file', 'a', 'not an EIGENVAL (too few lines)'],
    ['a bad control line', eigenval('8 2', ['0 0 0']), 'EIGENVAL control line malformed'],
    ['a zero count', eigenval('8 0 2', ['0 0 0']), 'EIGENVAL NKPTS/NBANDS invalid'],
    // NKPTS × NBANDS far beyond the lines present is refused before anything is sized from it.
    [
      'counts the file cannot hold',
      eigenval('8 100000 100000', ['0 0 0 1', '1 2']),
      'EIGENVAL declares 100000 k-points × 100000 bands but holds only 2 data lines',
    ],
  ])('%s is refused', (_, text, error) => {
    expect(parseEigenval(text)).toEqual({ ok: false, error });
  });
});

describe('qualitative coding', () => {
  const doc = {
    sources: [{ id: 's1', text: 'hello brave world' }],
    codes: [{ name: 'greet' }, { name: 'place' }],
    annotations: [
      { source: 's1', code: 'greet', start: 0, end: 11 },
      { source: 's1', code: 'place', start: 6, end: 17 },
      { source: 's2', code: 'greet', start: 0, end: 1 },
      { source: 's1', code: 'mood', start: 6, end: 11 },
      { source: 's1', code: 'greet', start: 5, end: 99 },
      { source: 's1', code: 'greet', start: 3, end: 3 },
    ],
  };

  test('warns about each bad annotation and cuts the text at every valid boundary', () => {
    const r = parseQcode(JSON.stringify(doc));
    if (!r.ok) throw new Error(r.error);
    expect(r.value.warnings).toEqual([
      'annotation references unknown source "s2"',
      'annotation uses code "mood" not in the codebook',
      'annotation on "s1" has an out-of-range span [5, 99) (source length 17)',
      'annotation on "s1" has an out-of-range span [3, 3) (source length 17)',
    ]);
    expect(Object.fromEntries(r.value.counts)).toEqual({ greet: 1, place: 1, mood: 1 });
    expect(r.value.pieces.get('s1')).toEqual([
      { text: 'hello ', codes: ['greet'] },
      { text: 'brave', codes: ['greet', 'place', 'mood'] },
      { text: ' world', codes: ['place'] },
    ]);
  });

  test.each([
    ['{', /^not valid JSON: /],
    ['[1]', /^expected a JSON object$/],
    ['{"sources": []}', /^no sources — a .qcode file needs a `sources` array$/],
  ])('%s is refused', (text, error) => {
    const r = parseQcode(text);
    expect(!r.ok && r.error).toMatch(error);
  });
});

describe('anomaly grids', () => {
  test('long form finds its columns and sorts the axes', () => {
    const r = parseAnomaly('# c\nLatitude;lon;station;temp_anom\n10;20;a;1.5\n-10;20;b;-3\n10;-20;c;\n');
    expect(r).toEqual({
      ok: true,
      value: {
        lats: [-10, 10],
        lons: [-20, 20],
        values: [
          [null, -3],
          [null, 1.5],
        ],
        min: -3,
        max: 1.5,
        magnitude: 3,
        unit: 'temp_anom',
      },
    });
  });

  test('a labelled grid reads longitudes from the header and latitudes from each row', () => {
    const r = parseAnomaly('lat\\lon,0,90\n45,1,-2\n-45,0.5,x\n');
    expect(r.ok && [r.value.lats, r.value.lons, r.value.values]).toEqual([
      [-45, 45],
      [0, 90],
      [
        [0.5, null],
        [1, -2],
      ],
    ]);
  });

  test.each([
    ['one line', 'lat,lon,v', 'no grid data'],
    ['no value column', 'lat,lon\n1,2', 'no value column in the anomaly CSV'],
    ['no finite values', 'lat,lon,v\n1,2,x', 'anomaly CSV has no finite values'],
    ['text longitudes', 'a,b,c\n1,2,3', 'unrecognized anomaly format (need lat/lon columns or a labeled grid)'],
    ['an empty labelled grid', 'x,0,1\n5,a,b', 'labeled grid has no finite values'],
  ])('%s is refused', (_, text, error) => {
    expect(parseAnomaly(text)).toEqual({ ok: false, error });
  });

  test('labels, steps and colours', () => {
    expect([latLabel(0), latLabel(-30), lonLabel(190), lonLabel(180), lonLabel(-45)]).toEqual(['0°', '30°S', '170°W', '180°', '45°W']);
    expect([gridStep(40), gridStep(180), gridStep(360)]).toEqual([10, 30, 45]);
    expect([anomalyColour(-5, 5), anomalyColour(0, 5), anomalyColour(2.5, 5)]).toEqual([
      [33, 102, 172],
      [247, 247, 247],
      [213, 136, 145],
    ]);
  });
});

describe('binary phase diagrams', () => {
  test('energy above the lower hull', () => {
    const r = parsePhase(
      JSON.stringify({
        elements: ['Li', 'O'],
        entries: [
          { formula: 'Li', composition: { Li: 1 }, formation_energy_per_atom: 0 },
          { formula: 'O', composition: { O: 2 }, formation_energy_per_atom: 0 },
          { formula: 'Li2O', composition: { Li: 2, O: 1 }, formation_energy_per_atom: -2.1 },
          { formula: 'LiO', composition: { Li: 1, O: 1 }, formation_energy_per_atom: -1 },
        ],
      }),
    );
    if (!r.ok) throw new Error(r.error);
    const byFormula = Object.fromEntries(r.value.points.map((p) => [p.formula, [p.stable, Number(p.aboveHull.toFixed(4))]]));
    // On the hull from Li2O (1/3, −2.1) to O (1, 0), x = 1/2 lies at −1.575.
    expect(byFormula).toEqual({ Li: [true, 0], O: [true, 0], Li2O: [true, 0], LiO: [false, 0.575] });
    expect(r.value.hull.map((p) => p.x)).toEqual([0, 1 / 3, 1]);
  });

  test.each([
    ['{"elements": ["A", "B", "C"], "entries": []}', 'binary phase diagram needs exactly 2 elements'],
    ['{"elements": ["A", "B"], "entries": []}', 'no entries'],
  ])('%s is refused', (text, error) => {
    expect(parsePhase(text)).toEqual({ ok: false, error });
  });
});
