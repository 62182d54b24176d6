// Calendar days written YYYY-MM-DD, as the runtime writes them: checked, compared as text
// (the form sorts by date), moved by whole days, and worded for the screens. A day has no
// time zone: arithmetic and wording run in UTC so that no local offset moves it.

const DAY_PATTERN = /^(\d{4})-(\d{2})-(\d{2})$/;
const DAY_MS = 86_400_000;

const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
const isLeap = (year: number) => (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;

/** Whether `text` is a real calendar day written YYYY-MM-DD ("2024-02-30" is not). */
export function isCalendarDay(text: unknown): text is string {
  if (typeof text !== 'string' || text.length !== 10) return false;
  const match = DAY_PATTERN.exec(text);
  if (match === null) return false;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= (month === 2 && isLeap(year) ? 29 : MONTH_DAYS[month - 1]!);
}

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

/** The local calendar day of `at`. */
export function localDay(at: Date = new Date()): string {
  return `${pad(at.getFullYear(), 4)}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

function utcDate(day: string): Date {
  const [year, month, date] = day.split('-').map(Number) as [number, number, number];
  return new Date(Date.UTC(year, month - 1, date));
}

function dayOf(date: Date): string {
  return `${pad(date.getUTCFullYear(), 4)}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`;
}

/** The day `count` days after `day` (before it when negative). */
export function addDays(day: string, count: number): string {
  return dayOf(new Date(utcDate(day).getTime() + count * DAY_MS));
}

/** The Sunday that ends the (Monday-first) week holding `day`. */
export function endOfWeek(day: string): string {
  const weekday = utcDate(day).getUTCDay(); // 0 is Sunday
  return addDays(day, weekday === 0 ? 0 : 7 - weekday);
}

/** Whole days from `from` to `to` (negative when `to` comes first). */
export function daysBetween(from: string, to: string): number {
  return Math.round((utcDate(to).getTime() - utcDate(from).getTime()) / DAY_MS);
}

const LONG = new Intl.DateTimeFormat('en-US', { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric', timeZone: 'UTC' });
const SHORT = new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short', day: 'numeric', timeZone: 'UTC' });
const SHORT_WITH_YEAR = new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' });

/** "Monday, April 1, 2024"; anything that is not a day comes back unchanged. */
export function longDay(day: string): string {
  return isCalendarDay(day) ? LONG.format(utcDate(day)) : day;
}

/** "Mon, Apr 1", with the year when it is not the year of `today`. */
export function shortDay(day: string, today: string): string {
  if (!isCalendarDay(day)) return day;
  const sameYear = isCalendarDay(today) && today.slice(0, 4) === day.slice(0, 4);
  return (sameYear ? SHORT : SHORT_WITH_YEAR).format(utcDate(day));
}
