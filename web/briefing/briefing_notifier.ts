// When the briefing notification is due and what it says. The runtime's view carries the
// schedule (days and a local time) and today's ranked items; the page remembers the last
// day it handled, so a briefing is announced once, also when it was missed while the app
// was not running and the app starts later.

export const BRIEFING_ROUTE = '/briefing';

/** How far back a missed briefing is still looked for: a week holds every scheduled day. */
const LOOKBACK_DAYS = 7;
const MAX_BODY_CHARACTERS = 200;

export interface BriefingSchedule {
  days: string;
  time: string;
}

/** What the notifier reads of the view's `needs_me`. */
export interface NeedsMeSummary {
  schedule: BriefingSchedule;
  items: { reason: string }[];
}

export interface NotificationText {
  summary: string;
  body: string;
  route: string;
}

/**
 * The outcome for the briefing moment at hand: `day` is handled from now on (record it),
 * with a notification to show or none (nothing needs the user, or notifications are off).
 */
export interface BriefingDecision {
  day: string;
  notification: NotificationText | null;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The view's `needs_me` as the notifier reads it; null when the view has none or it is malformed. */
export function needsMeSummary(view: unknown): NeedsMeSummary | null {
  const needsMe = isObject(view) ? view.needs_me : undefined;
  if (!isObject(needsMe) || !isObject(needsMe.schedule) || !Array.isArray(needsMe.items)) return null;
  const { days, time } = needsMe.schedule;
  if (typeof days !== 'string' || typeof time !== 'string') return null;
  const items = needsMe.items.map((item) => ({ reason: isObject(item) && typeof item.reason === 'string' ? item.reason : '' }));
  return { schedule: { days, time }, items };
}

/** The local calendar day of `moment`, written YYYY-MM-DD. */
export function localDay(moment: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${moment.getFullYear()}-${pad(moment.getMonth() + 1)}-${pad(moment.getDate())}`;
}

function scheduledOn(days: string, weekday: number): boolean {
  const weekend = weekday === 0 || weekday === 6;
  if (days === 'Every day') return true;
  if (days === 'Weekends') return weekend;
  if (days === 'Weekdays') return !weekend;
  return false;
}

/** The latest scheduled briefing moment at or before `now` (local time) within a week; null when none. */
export function latestBriefing(schedule: BriefingSchedule, now: Date): Date | null {
  const clock = /^([01]\d|2[0-3]):([0-5]\d)$/.exec(schedule.time);
  if (clock === null) return null;
  for (let back = 0; back <= LOOKBACK_DAYS; back += 1) {
    const moment = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back, Number(clock[1]), Number(clock[2]));
    if (moment.getTime() <= now.getTime() && scheduledOn(schedule.days, moment.getDay())) return moment;
  }
  return null;
}

function clipped(text: string): string {
  const line = text.replace(/\s+/g, ' ').trim();
  const characters = [...line];
  return characters.length <= MAX_BODY_CHARACTERS ? line : `${characters.slice(0, MAX_BODY_CHARACTERS - 1).join('')}…`;
}

/** The notification for today's items: how many, and the first one's reason. */
export function notificationText(items: { reason: string }[]): NotificationText {
  const count = items.length;
  return {
    summary: `${count} ${count === 1 ? 'item needs' : 'items need'} you today`,
    body: clipped(items[0]?.reason ?? ''),
    route: BRIEFING_ROUTE,
  };
}

export interface DecisionInput {
  now: Date;
  needsMe: NeedsMeSummary;
  /** The setting: false turns the notification off. */
  enabled: boolean;
  /** The last day handled; null before the notifier first ran on this profile. */
  lastDay: string | null;
}

/**
 * What to do now; null when no briefing moment is waiting to be handled. On its first run the
 * notifier only takes note of the latest moment: a briefing before the app ever ran (the day
 * of the set-up, say) was not missed.
 */
export function decideBriefing({ now, needsMe, enabled, lastDay }: DecisionInput): BriefingDecision | null {
  const moment = latestBriefing(needsMe.schedule, now);
  if (moment === null) return null;
  const day = localDay(moment);
  if (lastDay !== null && lastDay >= day) return null;
  const silent = lastDay === null || !enabled || needsMe.items.length === 0;
  return { day, notification: silent ? null : notificationText(needsMe.items) };
}
