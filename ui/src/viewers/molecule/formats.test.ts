import * as OCL from 'openchemlib';
import { describe, expect, test } from 'vitest';
import { looksLikeProtein, moleculeFormat, smilesToSdf, stylesFor } from './formats';

describe('molecule files', () => {
  test('formats by extension', () => {
    expect(['a.mmcif', 'a.MOL', 'a.smi', 'a.mol2', 'a.pqr', 'a.cube', 'a.txt', 'pdb'].map(moleculeFormat)).toEqual([
      'cif',
      'sdf',
      'sdf',
      'mol2',
      'pqr',
      'cube',
      null,
      null,
    ]);
  });

  test('protein-like texts offer the cartoon, first for structure formats', () => {
    const atom = (name: string, i: number) => `ATOM  ${String(i).padStart(5)} ${name.padEnd(4)} ALA A   1       0.000   0.000   0.000  1.00  0.00           C`;
    const alphas = Array.from({ length: 21 }, (_, i) => atom(' CA', i)).join('\n');
    expect(looksLikeProtein(alphas)).toBe(true);
    expect(looksLikeProtein(Array.from({ length: 20 }, (_, i) => atom(' CA', i)).join('\n'))).toBe(false);
    expect(looksLikeProtein('HELIX    1')).toBe(true);
    expect(stylesFor('p.pdb', alphas)).toEqual({ styles: ['stick', 'sphere', 'cartoon'], initial: 'cartoon' });
    expect(stylesFor('p.xyz', alphas).initial).toBe('stick');
    expect(stylesFor('m.pdb', 'ATOM').styles).toEqual(['stick', 'sphere']);
  });

  test('SMILES lines become named molfiles; unreadable ones are skipped', () => {
    const r = smilesToSdf('# header\nCCO ethanol\n\nnot-a-smiles((\nc1ccccc1\n', OCL as never);
    expect(r?.count).toBe(2);
    const blocks = r!.sdf.split('$$$$\n').filter(Boolean);
    expect(blocks.map((b) => b.split('\n')[0])).toEqual(['ethanol', 'Structure 2']);
    // Coordinates were invented: not every atom sits at the origin.
    expect(blocks[1]).toMatch(/-?\d+\.\d{4}\s+-?\d+\.\d{4}/);
    expect(/[1-9]\.\d{4}/.test(blocks[1])).toBe(true);
    expect(smilesToSdf('# nothing\n', OCL as never)).toBeNull();
  });
});
