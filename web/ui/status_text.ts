// Writes a status element directly: its text and how assistive technology hears it.

export interface StatusTextOptions {
  assertive?: boolean;
}

/**
 * Sets the text; an assertive status is an alert, live "assertive", made focusable by script
 * and focused; otherwise it is a polite status.
 */
export function setStatusText(element: HTMLElement | null | undefined, text: string, options: StatusTextOptions = {}): void {
  if (!element) return;
  const assertive = options.assertive === true;
  element.textContent = text;
  element.setAttribute('role', assertive ? 'alert' : 'status');
  element.setAttribute('aria-live', assertive ? 'assertive' : 'polite');
  if (assertive) {
    element.tabIndex = -1;
    element.focus();
  }
}
