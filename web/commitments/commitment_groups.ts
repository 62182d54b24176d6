// The commitments screen's order: the open commitments by side ("I owe", "Owed to me", and
// the rest, where the owner is neither side or it is not known), each side by when it falls
// due (overdue, today, this week, later, no date) and, within that, by the resolved due day.

import { endOfWeek } from '../calendar/calendar_day';
import type { Commitment } from './commitment_records';

export type SideKey = 'owe' | 'owed' | 'other';
export type BucketKey = 'overdue' | 'today' | 'week' | 'later' | 'none';

export const SIDE_TITLES: Readonly<Record<SideKey, string>> = { owe: 'I owe', owed: 'Owed to me', other: 'Other commitments' };
export const BUCKET_TITLES: Readonly<Record<BucketKey, string>> = {
  overdue: 'Overdue',
  today: 'Today',
  week: 'This week',
  later: 'Later',
  none: 'No date',
};
const BUCKET_ORDER: readonly BucketKey[] = ['overdue', 'today', 'week', 'later', 'none'];

export interface Bucket {
  key: BucketKey;
  title: string;
  items: Commitment[];
}

export interface Side {
  key: SideKey;
  title: string;
  count: number;
  buckets: Bucket[];
}

export function sideOf(commitment: Commitment): SideKey {
  if (commitment.ownerRole === 'promiser') return 'owe';
  if (commitment.ownerRole === 'promised_to') return 'owed';
  return 'other';
}

/** When a commitment falls due, seen from `today`: this week runs to Sunday (`weekEnd`, given when known). */
export function bucketOf(commitment: Commitment, today: string, weekEnd: string = endOfWeek(today)): BucketKey {
  const due = commitment.dueDate;
  if (due === '') return 'none';
  if (due < today) return 'overdue';
  if (due === today) return 'today';
  return due <= weekEnd ? 'week' : 'later';
}

/** Whether a commitment is open and not put off past `today`. */
export function isActive(commitment: Commitment, today: string): boolean {
  return commitment.status === 'open' && !(commitment.snoozedUntil !== '' && commitment.snoozedUntil > today);
}

const byDueDay = (a: Commitment, b: Commitment) => (a.dueDate < b.dueDate ? -1 : a.dueDate > b.dueDate ? 1 : 0);

/**
 * The screen's sides, each with its non-empty buckets in order; the "other" side only when it
 * has any. Done commitments are left out (the runtime drops dismissed ones itself); a snoozed
 * one stays in its place until its day, marked as snoozed by the screen.
 */
export function groupCommitments(commitments: readonly Commitment[], today: string): Side[] {
  const sides: Record<SideKey, Commitment[]> = { owe: [], owed: [], other: [] };
  for (const commitment of commitments) {
    if (commitment.status !== 'open') continue;
    sides[sideOf(commitment)].push(commitment);
  }
  const result: Side[] = [];
  const weekEnd = endOfWeek(today);
  for (const key of ['owe', 'owed', 'other'] as const) {
    const items = sides[key];
    if (key === 'other' && items.length === 0) continue;
    const buckets = BUCKET_ORDER.map((bucket) => ({ key: bucket, title: BUCKET_TITLES[bucket], items: [] as Commitment[] }));
    const byKey = Object.fromEntries(buckets.map((bucket) => [bucket.key, bucket.items])) as Record<BucketKey, Commitment[]>;
    for (const commitment of items) byKey[bucketOf(commitment, today, weekEnd)].push(commitment);
    for (const bucket of buckets) bucket.items.sort(byDueDay); // stable: equal days keep the runtime's order
    result.push({ key, title: SIDE_TITLES[key], count: items.length, buckets: buckets.filter((bucket) => bucket.items.length > 0) });
  }
  return result;
}

/** Open commitments the owner owes or is owed that are past their due day and not snoozed. */
export function overdueCount(commitments: readonly Commitment[], today: string): number {
  return commitments.filter((c) => sideOf(c) !== 'other' && isActive(c, today) && c.dueDate !== '' && c.dueDate < today).length;
}
