// The seven shipped catalogues, keyed by language code.
import de from './de';
import en from './en';
import es from './es';
import fr from './fr';
import ja from './ja';
import ko from './ko';
import zhHans from './zh-Hans';

export type Catalogue = typeof en;
export const CATALOGUES: Record<string, Record<string, unknown>> = {
  en,
  'zh-Hans': zhHans,
  ja,
  es,
  de,
  fr,
  ko,
};
