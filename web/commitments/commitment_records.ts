// The runtime's commitment records (the view's `commitments`) read defensively, with the
// project each belongs to named from the view's articles.

import { isCalendarDay } from '../calendar/calendar_day';

export type OwnerRole = 'promiser' | 'promised_to' | '';

export interface Commitment {
  ref: string;
  /** Who made the promise, and their address. */
  who: string;
  whoEmail: string;
  /** What was promised, and to whom. */
  what: string;
  to: string;
  /** The due day as the mail wrote it ("by Friday"). */
  due: string;
  /** The resolved due day, or "". */
  dueDate: string;
  dueCorrected: boolean;
  snoozedUntil: string;
  status: string;
  ownerRole: OwnerRole;
  articleRef: string;
  /** The project's title, from the view's articles (its reference when none is found). */
  project: string;
  sourceFile: string;
  quote: string;
}

type Members = Record<string, unknown>;
const members = (value: unknown): Members => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Members) : {});
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const day = (value: unknown): string => (isCalendarDay(value) ? value : '');

function projectTitles(view: Members): Map<string, string> {
  const titles = new Map<string, string>();
  for (const entry of Array.isArray(view.articles) ? view.articles : []) {
    const article = members(entry);
    const ref = text(article.article_ref) || text(article.slug);
    const title = text(article.title);
    if (ref !== '' && title !== '') titles.set(ref, title);
  }
  return titles;
}

function roleOf(value: unknown): OwnerRole {
  return value === 'promiser' || value === 'promised_to' ? value : '';
}

// A view is replaced whole, never changed in place: the records read from one are kept with it,
// so the screen and the navigation's count read a view of thousands once between them.
const readViews = new WeakMap<object, Commitment[]>();

/** The view's commitments that carry a reference (no action could name one without it). */
export function commitmentsFrom(view: unknown): Commitment[] {
  if (typeof view !== 'object' || view === null) return [];
  const known = readViews.get(view);
  if (known !== undefined) return known;
  const read = readCommitments(view);
  readViews.set(view, read);
  return read;
}

function readCommitments(view: object): Commitment[] {
  const all = members(view);
  const titles = projectTitles(all);
  const out: Commitment[] = [];
  for (const entry of Array.isArray(all.commitments) ? all.commitments : []) {
    const record = members(entry);
    const ref = text(record.commitment_ref);
    if (ref === '') continue;
    const articleRef = text(record.article_ref);
    out.push({
      ref,
      who: text(record.who),
      whoEmail: text(record.who_email),
      what: text(record.what),
      to: text(record.to),
      due: text(record.due),
      dueDate: day(record.due_date),
      dueCorrected: record.due_corrected === true,
      snoozedUntil: day(record.snoozed_until),
      status: text(record.status) || 'open',
      ownerRole: roleOf(record.owner_role),
      articleRef,
      project: articleRef === '' ? '' : (titles.get(articleRef) ?? articleRef),
      sourceFile: text(record.source_file),
      quote: text(record.quote),
    });
  }
  return out;
}

/** The person on the other side of the promise: the one it was made to when the owner made it. */
export function otherPerson(commitment: Commitment): string {
  if (commitment.ownerRole === 'promiser') return commitment.to;
  return commitment.who || commitment.whoEmail;
}
