// Gmail refused the account's authorisation (or no token could be had): reconnecting helps.

export class GmailAuthError extends Error {
  override readonly name = 'GmailAuthError';

  /** True when the account's session is gone: reconnecting fails the same way, signing in again helps. */
  constructor(
    message: string,
    readonly sessionLost = false,
  ) {
    super(message);
  }
}
