// One area's texts: for each shipped language, namespace → nested keys → text. Every
// language holds the same keys as English (the catalogue test checks the merged result).
export type TextTree = { readonly [key: string]: string | TextTree };
export type CataloguePart = Readonly<Record<'en' | 'zh-Hans' | 'ja' | 'es' | 'de' | 'fr' | 'ko', Readonly<Record<string, TextTree>>>>;
