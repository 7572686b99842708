// The built-in agents' display names in every shipped language: none may name a user agent.
import { i18n } from '../../i18n';
import { SHIPPED_LANGUAGES } from '../../i18n/languages';

const BUILT_IN_DISPLAY = ['quamor', 'reviewer', 'knowledge', 'experiment', 'builder', 'help'];

export function reservedNames(): string[] {
  const out = new Set<string>();
  for (const lng of SHIPPED_LANGUAGES) {
    const fixed = i18n.getFixedT(lng.code, 'pages');
    for (const key of BUILT_IN_DISPLAY) out.add(fixed(`agents.names.${key}`));
  }
  return [...out];
}
