// The models' appearance record (order, colours, hidden), read again whenever any window
// changes it: the settings screen announces its writes, other windows show up as storage
// events.
import { useEffect, useState } from 'react';
import { APPEARANCE_EVENT, readAppearance, type Appearance } from './models';

export function useModelAppearance(): Record<string, Appearance> {
  const [appearance, setAppearance] = useState(() => readAppearance());
  useEffect(() => {
    const reread = () => setAppearance(readAppearance());
    window.addEventListener(APPEARANCE_EVENT, reread);
    window.addEventListener('storage', reread);
    return () => {
      window.removeEventListener(APPEARANCE_EVENT, reread);
      window.removeEventListener('storage', reread);
    };
  }, []);
  return appearance;
}
