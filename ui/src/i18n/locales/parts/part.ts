// One area's texts: for each shipped language, namespace → nested keys → text. Every
// language holds the same keys as English (the catalogue test checks the merged result).
export type TextTree = { readonly [key: string]: string | TextTree };
export type CataloguePart = Readonly<Record<'en' | 'zh-Hans' | 'ja' | 'es' | 'de' | 'fr' | 'ko', Readonly<Record<string, TextTree>>>>;

// A screen's texts written as flat dotted keys ("group.today"), nested under
// `namespace` → `key` for the catalogue.
export function flatTexts(namespace: string, key: string, flat: Record<string, string>): Record<string, TextTree> {
  const screen: Record<string, unknown> = {};
  for (const [dotted, text] of Object.entries(flat)) {
    const path = dotted.split('.');
    let node = screen;
    for (const part of path.slice(0, -1)) node = (node[part] ??= {}) as Record<string, unknown>;
    node[path[path.length - 1] as string] = text;
  }
  return { [namespace]: { [key]: screen as TextTree } };
}
