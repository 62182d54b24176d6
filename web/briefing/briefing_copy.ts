// The briefing's words: its schedule, its date line, when the next one comes, the rule and
// the due day of each item.

import { daysBetween, isCalendarDay, longDay, shortDay } from '../calendar/calendar_day';
import { formatClock, needsMeRuleCatalog } from '../onboarding/identity_preferences';

export const BRIEFING_TEXTS = {
  loading: 'Loading your briefing…',
  empty: 'Nothing needs you today.',
  unavailable: 'The knowledge layer gives no briefing yet. It will appear here once your mail has been read.',
  showQuote: 'Show the quote',
  hideQuote: 'Hide the quote',
} as const;

/** "Weekdays · 7:30am local"; without a time, the days alone. */
export function scheduleLine(schedule: { days: string; time: string }): string {
  const days = schedule.days || 'Weekdays';
  return schedule.time === '' ? days : `${days} · ${formatClock(schedule.time)} local`;
}

/** "Tuesday, April 2, 2024 at 7:30am" for "2024-04-02T07:30"; "" for anything else. */
export function nextBriefingText(next: string): string {
  const [day = '', time = ''] = next.split('T');
  if (!isCalendarDay(day)) return '';
  return /^\d{2}:\d{2}$/.test(time) ? `${longDay(day)} at ${formatClock(time)}` : longDay(day);
}

/** The sentence under "Nothing needs you today.". */
export function nextBriefingSentence(next: string): string {
  const when = nextBriefingText(next);
  return when === '' ? 'Your next briefing comes at its scheduled time.' : `Your next briefing is ${when}.`;
}

/** The line that says the briefing takes a fixed day as today (the sample mailbox's). */
export function asOfLine(today: string): string {
  return `This briefing is as of ${longDay(today)}, the day of the sample mailbox’s mail.`;
}

/** The rule's own label from the identity step ("Broken commitment", "1:1 prep", …). */
export function ruleLabel(rule: string): string {
  return needsMeRuleCatalog.find((entry) => entry.rule === rule)?.label ?? rule.replace(/_/g, ' ').replace(/^\w/, (first) => first.toUpperCase());
}

const KIND_LABELS: Readonly<Record<string, string>> = { you_owe: 'You owe', chase: 'Chase' };

/** "You owe" / "Chase" for a broken commitment, else "". */
export function kindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? '';
}

/** "Due today", "Due Fri, Apr 5", "Was due Fri, Mar 29 · 3 days overdue"; "" without a day. */
export function dueText(due: string, today: string): string {
  if (!isCalendarDay(due)) return '';
  if (!isCalendarDay(today)) return `Due ${shortDay(due, due)}`;
  const late = daysBetween(due, today);
  if (late === 0) return 'Due today';
  if (late < 0) return `Due ${shortDay(due, today)}`;
  return `Was due ${shortDay(due, today)} · ${late} ${late === 1 ? 'day' : 'days'} overdue`;
}
