// Renders the keys of the English catalogue as a TypeScript union (textKeys.generated.ts),
// from which `tr`, `useTexts` and the `Translate` of logic helpers take their keys: a key
// the catalogue lacks then fails the type check instead of showing its path to the user.
const PLURAL = /_(zero|one|two|few|many|other)$/;

export function textKeys(catalogue: Record<string, unknown>): string[] {
  const out = new Set<string>();
  const walk = (tree: Record<string, unknown>, path: string) => {
    for (const [key, value] of Object.entries(tree)) {
      const where = path ? `${path}.${key}` : key;
      if (typeof value !== 'string') {
        walk(value as Record<string, unknown>, where);
        continue;
      }
      out.add(where);
      // A plural form is looked up by its base key and a count.
      if (PLURAL.test(where)) out.add(where.replace(PLURAL, ''));
    }
  };
  for (const [namespace, tree] of Object.entries(catalogue)) walk(tree as Record<string, unknown>, namespace);
  return [...out].map((key) => key.replace('.', ':'));
}

export function renderTextTypes(catalogue: Record<string, unknown>): string {
  const quote = (key: string) => `'${key.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;
  return [
    '// Generated from the English catalogue by `npm run texts` (src/i18n/textKeys.test.ts).',
    '// Do not edit: change the texts in src/i18n/locales and regenerate.',
    'export type TextKey =',
    ...textKeys(catalogue).map((key, i, all) => `  | ${quote(key)}${i === all.length - 1 ? ';' : ''}`),
    '',
  ].join('\n');
}
