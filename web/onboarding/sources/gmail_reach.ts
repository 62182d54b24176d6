// How much of a Gmail mailbox a read covers, and the date bound that says so in Gmail's
// search syntax.

/** The newest few messages (set-up's first read), a recent span, or the whole mailbox. */
export type GmailReach = 'newest' | 'last-30-days' | 'last-12-months' | 'everything';

export const GMAIL_REACHES: readonly GmailReach[] = ['newest', 'last-30-days', 'last-12-months', 'everything'];

const DAY_MS = 86_400_000;
const pad = (value: number) => String(value).padStart(2, '0');

/**
 * The first day a read of that reach includes, as "YYYY/MM/DD" in UTC, or null when it has no
 * date bound. A day early at worst: the list's `after:` takes whole days.
 */
export function gmailAfterDate(reach: GmailReach, nowMs: number): string | null {
  let start: Date;
  if (reach === 'last-30-days') start = new Date(nowMs - 30 * DAY_MS);
  else if (reach === 'last-12-months') {
    start = new Date(nowMs);
    start.setUTCFullYear(start.getUTCFullYear() - 1);
  } else return null;
  return `${start.getUTCFullYear()}/${pad(start.getUTCMonth() + 1)}/${pad(start.getUTCDate())}`;
}
