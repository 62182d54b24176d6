// Moving focus to a message: the browser's own scroll on focus ignores the scroll padding
// that keeps content clear of a sticky footer, so the element is scrolled into view
// separately (that scroll honours it).

export function focusInView(element: HTMLElement | null | undefined): void {
  if (!element) return;
  element.focus({ preventScroll: true });
  element.scrollIntoView?.({ block: 'nearest' });
}
