// A small popover of the composer's toolbar: a button that opens a panel above it, closed
// by Escape, by a press outside, or by its owner.
import { useEffect, useRef, type ButtonHTMLAttributes, type ReactNode } from 'react';

// The toolbar button that opens a popover; `label` names it for screen readers and as its
// tooltip unless a tooltip of its own is given.
export function PopoverButton(props: ButtonHTMLAttributes<HTMLButtonElement> & { open: boolean; label?: string }) {
  const { open, label, ...rest } = props;
  return <button type="button" aria-haspopup="dialog" aria-expanded={open} aria-label={label} title={label} {...rest} />;
}

export function Popover(props: { open: boolean; onClose(): void; label: string; className?: string; children: ReactNode }) {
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
