// Chemical structure files: the format by extension, whether a text looks like a protein,
// and SMILES lists turned into one SDF text with invented 2-D coordinates.

export type MoleculeFormat = 'cif' | 'cube' | 'sdf' | 'mol2' | 'pdb' | 'pqr' | 'xyz';

const BY_EXT: Record<string, MoleculeFormat> = {
  cif: 'cif',
  mcif: 'cif',
  mmcif: 'cif',
  cube: 'cube',
  mol: 'sdf',
  sdf: 'sdf',
  smi: 'sdf',
  smiles: 'sdf',
  mol2: 'mol2',
  pdb: 'pdb',
  pqr: 'pqr',
  xyz: 'xyz',
};

export const extensionOf = (filename: string) => (filename.includes('.') ? (filename.split('.').pop() ?? '').toLowerCase() : '');

export function moleculeFormat(filename: string): MoleculeFormat | null {
  return BY_EXT[extensionOf(filename)] ?? null;
}

export function looksLikeProtein(text: string): boolean {
  let atoms = 0;
  let alpha = 0;
  for (const line of text.split('\n')) {
    if (line.startsWith('HELIX') || line.startsWith('SHEET')) return true;
    if (line.startsWith('ATOM')) {
      atoms++;
      if (line.slice(12, 16).trim() === 'CA') alpha++;
    }
  }
  return atoms > 120 || alpha > 20;
}

export type MoleculeStyle = 'stick' | 'sphere' | 'cartoon';

export function stylesFor(filename: string, text: string): { styles: MoleculeStyle[]; initial: MoleculeStyle } {
  const protein = looksLikeProtein(text);
  const styles: MoleculeStyle[] = protein ? ['stick', 'sphere', 'cartoon'] : ['stick', 'sphere'];
  const cartoonFirst = protein && ['cif', 'mcif', 'mmcif', 'pdb', 'pqr'].includes(extensionOf(filename));
  return { styles, initial: cartoonFirst ? 'cartoon' : 'stick' };
}

/** The part of the chemistry toolkit the SMILES reading needs. */
export interface Toolkit {
  Molecule: {
    fromSmiles(smiles: string): {
      getAllAtoms(): number;
      inventCoordinates(): void;
      toMolfile(): string;
    };
  };
}

/** SMILES lines (first word the structure, the rest its name) as one SDF text, or null. */
export function smilesToSdf(text: string, toolkit: Toolkit): { sdf: string; count: number } | null {
  const blocks: string[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const [smiles, ...rest] = line.split(/\s+/);
    const name = rest.join(' ') || `Structure ${blocks.length + 1}`;
    try {
      const mol = toolkit.Molecule.fromSmiles(smiles);
      if (mol.getAllAtoms() === 0) continue;
      mol.inventCoordinates();
      const molfile = mol.toMolfile().split('\n');
      molfile[0] = name;
      blocks.push(molfile.join('\n').replace(/\n*$/, '\n') + '$$$$\n');
    } catch {
      // A structure the toolkit cannot read is skipped; the others still show.
    }
  }
  return blocks.length ? { sdf: blocks.join(''), count: blocks.length } : null;
}
