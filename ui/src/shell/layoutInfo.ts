// Whether the window is narrow, tracked on every resize.
import { useSyncExternalStore } from 'react';
import { hostCaps } from '../bridge/host';
import { isNarrow } from './sections';
import { useUiStore } from './uiStore';

function subscribe(callback: () => void) {
  window.addEventListener('resize', callback);
  return () => window.removeEventListener('resize', callback);
}

export function useLayoutInfo(): { narrow: boolean; width: number } {
  const width = useSyncExternalStore(subscribe, () => window.innerWidth);
  const zoom = useUiStore((s) => s.zoom);
  return { narrow: isNarrow(width, zoom, hostCaps.desktop), width };
}
