// The scroll box around an office page: its scroll position is remembered per file for as
// long as the interface runs.
import { useEffect, useRef } from 'react';

const scrolls = new Map<string, number>();

export function useOfficeBox(path: string) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const key = `office:${path}`;
    const remember = () => scrolls.set(key, el.scrollTop);
    el.addEventListener('scroll', remember);
    return () => el.removeEventListener('scroll', remember);
  }, [path]);
  const restore = () => {
    const el = box.current;
    if (el) el.scrollTop = scrolls.get(`office:${path}`) ?? 0;
  };
  return { box, restore };
}
