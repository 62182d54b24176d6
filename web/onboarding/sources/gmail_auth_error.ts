// Gmail refused the account's authorisation (or no token could be had): reconnecting helps.

export class GmailAuthError extends Error {
  override readonly name = 'GmailAuthError';
}
