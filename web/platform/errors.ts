// The typed error that crosses from the host (and from the state store) to the screens, and
// the mapping of host error texts to error kinds.

/** The host's error kinds, in the order a host text is tested against them. */
export const ERROR_KINDS = ['credential_missing', 'unsupported_credential', 'url_not_allowed', 'not_ready', 'transport'] as const;

export type ErrorKind = (typeof ERROR_KINDS)[number];

/** An error kind, or "store" for failures of the key-value state store. */
export type PlatformErrorCode = ErrorKind | 'store';

export class PlatformError extends Error {
  override readonly name = 'PlatformError';
  readonly code: PlatformErrorCode;

  constructor(code: PlatformErrorCode, message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.code = code;
  }
}

export function isPlatformError(value: unknown, code?: PlatformErrorCode): value is PlatformError {
  return value instanceof PlatformError && (code === undefined || value.code === code);
}

/**
 * The host's text carried by a failure. The bridge rejects with an `Error` whose message is
 * that text; the string form of such an error would start with "Error: ", so the message is
 * taken for errors and the string form for anything else.
 */
export function hostText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/**
 * Maps a host failure to a `PlatformError`: the first kind directly followed by ":" at the
 * start of the text gives the code, anything else is `transport`; the message is the whole
 * text, prefix included. A failure that already is a `PlatformError` passes unchanged.
 */
export function toPlatformError(failure: unknown): PlatformError {
  if (failure instanceof PlatformError) return failure;
  const text = hostText(failure);
  const kind = ERROR_KINDS.find((candidate) => text.startsWith(`${candidate}:`)) ?? 'transport';
  return new PlatformError(kind, text);
}
