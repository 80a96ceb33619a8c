// What a dialog of the page does with the keyboard: it takes the focus when
// it opens (its first control, else itself), keeps Tab inside while the focus
// is in it, closes on Escape, and hands the focus back to where it came from.
import { useEffect, useRef } from 'react';
import type { RefObject } from 'react';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

function controlsOf(dialog: HTMLElement): HTMLElement[] {
  return Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.tabIndex >= 0);
}

export function useDialogFocus(dialog: RefObject<HTMLElement | null>, onClose: () => void, first?: () => HTMLElement | null): void {
  const close = useRef(onClose);
  close.current = onClose;
  const pickFirst = useRef(first);
  pickFirst.current = first;
  useEffect(() => {
    const el = dialog.current;
    if (!el) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (pickFirst.current?.() ?? controlsOf(el)[0] ?? el).focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.defaultPrevented) {
        e.preventDefault();
        close.current();
        return;
      }
      if (e.key !== 'Tab' || !el.contains(document.activeElement)) return;
      const controls = controlsOf(el);
      if (controls.length === 0) return;
      const [head, tail] = [controls[0], controls[controls.length - 1]];
      if (e.shiftKey && document.activeElement === head) {
        e.preventDefault();
        tail.focus();
      } else if (!e.shiftKey && document.activeElement === tail) {
        e.preventDefault();
        head.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      if (opener?.isConnected) opener.focus();
    };
  }, [dialog]);
}
