/** One button of a `CapActions` row. */
export interface CapButton {
  key: string;
  label: string;
  variant?: 'primary' | 'default';
  type?: 'button' | 'submit';
  /** Attributes put on the button, such as its data-* hook. */
  dataAttr?: Record<string, string>;
}
