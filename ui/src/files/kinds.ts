import { baseName } from '../base/paths';
// What a file is, judged from its name alone: which viewer serves it, how its content is
// fetched, the badge it wears and the language its code view highlights.

export type ViewerKind =
  | 'dos'
  | 'bands'
  | 'html'
  | 'pdf'
  | 'image'
  | 'video'
  | 'table'
  | 'markdown'
  | 'docx'
  | 'xlsx'
  | 'pptx'
  | 'mesh'
  | 'fits'
  | 'qcode'
  | 'anomaly'
  | 'phase'
  | 'molecule'
  | 'genome'
  | 'text';

const BY_EXTENSION: Record<string, ViewerKind> = {};
function assign(kind: ViewerKind, extensions: string): void {
  for (const e of extensions.split(' ')) BY_EXTENSION[e] = kind;
}
assign('html', 'html htm');
assign('pdf', 'pdf');
assign('image', 'png jpg jpeg gif webp svg');
assign('video', 'mp4 webm mov m4v ogv');
assign('table', 'csv tsv');
assign('markdown', 'md markdown');
assign('docx', 'docx');
assign('xlsx', 'xlsx');
assign('pptx', 'pptx');
assign('mesh', 'stl obj ply gltf glb');
assign('fits', 'fits fit fts');
assign('dos', 'dos');
assign('qcode', 'qcode');
assign('anomaly', 'anom');
assign('bands', 'eigenval');
assign('phase', 'phase');
assign('molecule', 'mol mol2 sdf smi smiles cif mcif mmcif pdb pqr xyz cube');
assign('genome', 'bed bedgraph bdg gff gff3 gtf vcf');

export function extensionOf(name: string): string {
  const base = baseName(name);
  const dot = base.lastIndexOf('.');
  return dot <= 0 ? '' : base.slice(dot + 1).toLowerCase();
}

export function viewerKind(name: string): ViewerKind {
  const base = baseName(name).toLowerCase();
  if (base === 'doscar' || base.startsWith('doscar.')) return 'dos';
  if (base === 'eigenval' || base.startsWith('eigenval.')) return 'bands';
  return BY_EXTENSION[extensionOf(base)] ?? 'text';
}

// How each kind gets its content. `html` is both: framed from its address, or from its
// text when no address exists.
export const ADDRESS_KINDS: ReadonlySet<ViewerKind> = new Set(['pdf', 'image', 'html', 'video']);
export const TEXT_KINDS: ReadonlySet<ViewerKind> = new Set(['table', 'text', 'html', 'markdown', 'molecule', 'genome', 'qcode', 'anomaly', 'phase']);
export const BYTE_KINDS: ReadonlySet<ViewerKind> = new Set(['docx', 'xlsx', 'pptx', 'mesh', 'fits', 'dos', 'bands']);

export type ArtifactKind = 'figure' | 'script' | 'report' | 'table' | 'notebook' | 'model' | 'data';
const ARTIFACT_KINDS: readonly string[] = ['figure', 'script', 'report', 'table', 'notebook', 'model', 'data'] satisfies ArtifactKind[];

// A kind handed in with a file (by an agent's tool call, say) is one of ours only if it is named here.
export function isArtifactKind(kind: string): kind is ArtifactKind {
  return ARTIFACT_KINDS.includes(kind);
}
const ARTIFACT: Record<string, ArtifactKind> = {};
for (const [kind, list] of [
  ['figure', 'png jpg jpeg gif webp svg fits fit fts mp4 webm mov m4v ogv anom phase'],
  ['script', 'py r jl sh'],
  ['notebook', 'ipynb'],
  ['report', 'pdf tex md docx pptx'],
  ['table', 'csv tsv parquet xlsx'],
  ['model', 'stl obj ply gltf glb'],
] as [ArtifactKind, string][]) {
  for (const e of list.split(' ')) ARTIFACT[e] = kind;
}

export function artifactKind(name: string): ArtifactKind {
  return ARTIFACT[extensionOf(name)] ?? 'data';
}

const LANGUAGES: Record<string, string> = {
  py: 'python',
  r: 'r',
  jl: 'julia',
  sh: 'bash',
  tex: 'latex',
  md: 'markdown',
  csv: 'plaintext',
  tsv: 'plaintext',
};

// The code view's language for a file; undefined lets the view detect it.
export function defaultLanguage(name: string): string | undefined {
  return LANGUAGES[extensionOf(name)];
}

// The file browser names a language for every file: the known ones, else the extension.
export function browserLanguage(name: string): string {
  const ext = extensionOf(name);
  return LANGUAGES[ext] && ext !== 'csv' && ext !== 'tsv' ? LANGUAGES[ext] : ext;
}

export function isNotebook(name: string): boolean {
  return extensionOf(name) === 'ipynb';
}

// The two kinds of descriptor an artifact an agent wrote becomes.
export type Descriptor =
  { type: 'notebook'; path: string } | { type: 'file'; path: string; filename: string; artifact: ArtifactKind; language?: string; content?: string };

export function descriptorFor(path: string, content?: string): Descriptor {
  if (isNotebook(path)) return { type: 'notebook', path };
  const filename = baseName(path);
  const language = defaultLanguage(filename);
  return {
    type: 'file',
    path,
    filename,
    artifact: artifactKind(filename),
    ...(language ? { language } : {}),
    ...(content !== undefined ? { content } : {}),
  };
}
