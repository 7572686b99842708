// A menu button that asks "In which biome?" before the Bench starts a conversation there.
// The preferred biome comes first: the one the caller names, else the last one picked.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import type { ProjectRecord } from '../bridge/commands';

export const LAST_BIOME_KEY = 'vexa.experiments.lastBiome';

type Biome = Pick<ProjectRecord, 'id' | 'name' | 'icon' | 'path'>;

function savedBiome(): string | null {
  try {
    return localStorage.getItem(LAST_BIOME_KEY);
  } catch {
    return null;
  }
}

// The biomes in menu order: the preferred one first, the others as given.
export function pickerOrder<T extends Pick<Biome, 'id'>>(biomes: readonly T[], first: string | null | undefined, saved: string | null): T[] {
  const preferred = biomes.find((b) => b.id === first) ?? biomes.find((b) => b.id === saved);
  return preferred ? [preferred, ...biomes.filter((b) => b !== preferred)] : [...biomes];
}

export interface BiomePickerProps {
  biomes: readonly Biome[];
  label: string;
  look: 'row' | 'column';
  first?: string | null;
  disabled?: boolean;
  onPick(biome: Biome): void;
  testId?: string;
}

export function BiomePicker({ biomes, label, look, first, disabled, onPick, testId }: BiomePickerProps) {
  const { t } = useTranslation('pages', { keyPrefix: 'bench' });
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => !box.current?.contains(e.target as Node) && setOpen(false);
    window.addEventListener('mousedown', away);
    return () => window.removeEventListener('mousedown', away);
  }, [open]);
  const none = biomes.length === 0;
  const ordered = pickerOrder(biomes, first, savedBiome());
  return (
    <span ref={box} className={`bench-picker bench-picker-${look}`}>
      <button
        type="button"
        className={look === 'column' ? 'icon-button' : ''}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={label}
        data-testid={testId}
        disabled={disabled || none}
        title={none ? t('noBiome') : label}
        onClick={() => setOpen(!open)}
      >
        <span aria-hidden="true">+</span>
        {look === 'row' ? <span>{label}</span> : null}
      </button>
      {open ? (
        <div role="menu" className="biome-menu" aria-label={t('pickBiome')}>
          <p className="biome-menu-head">{t('pickBiome')}</p>
          {ordered.map((b) => (
            <button
              key={b.id}
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                try {
                  localStorage.setItem(LAST_BIOME_KEY, b.id);
                } catch {
                  // A full or refused storage only loses the preference.
                }
                onPick(b);
              }}
            >
              <span className="biome-icon" aria-hidden="true">
                {b.icon || '◆'}
              </span>
              {b.name}
            </button>
          ))}
        </div>
      ) : null}
    </span>
  );
}
