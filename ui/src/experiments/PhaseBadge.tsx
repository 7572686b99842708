// The dot and text of an experiment's phase, shared by the Bench, its column and the panel.
import { useTranslation } from '../i18n';
import type { Phase } from './records';
import './bench.css';

export function PhaseBadge({ phase }: { phase: Phase }) {
  const { t } = useTranslation('pages', { keyPrefix: 'bench' });
  return (
    <span className={`phase-badge phase-${phase}`}>
      <span className="phase-dot" aria-hidden="true" />
      {t(`phase.${phase}`)}
    </span>
  );
}
