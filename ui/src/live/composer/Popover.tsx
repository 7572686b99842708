// A small popover of the composer's toolbar: a button that opens a panel above it, closed
// by Escape, by a press outside, or by its owner.
import { useEffect, useRef, type ReactNode } from 'react';

export function Popover(props: {
  open: boolean;
  onClose(): void;
  label: string;
  className?: string;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!props.open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        props.onClose();
      }
    };
    const onDown = (e: PointerEvent) => {
      const owner = box.current?.parentElement;
      if (owner && !owner.contains(e.target as Node)) props.onClose();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('pointerdown', onDown, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('pointerdown', onDown, true);
    };
  }, [props.open, props.onClose]);
  if (!props.open) return null;
  return (
    <div ref={box} role="dialog" aria-label={props.label} className={`lc-popover ${props.className ?? ''}`}>
      {props.children}
    </div>
  );
}
