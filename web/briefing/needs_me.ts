// The runtime's "needs me" list (the view's `needs_me` object) read defensively: a missing or
// odd member reads as nothing, never as a failure, and every item gets a key of its own.

import { isCalendarDay } from '../calendar/calendar_day';

export interface NeedsMePerson {
  name: string;
  email: string;
}

export interface NeedsMeProject {
  articleRef: string;
  title: string;
}

export interface NeedsMeQuote {
  quote: string;
  sourceFile: string;
  artifactRef: string;
  from: string;
  date: string;
}

export interface NeedsMeItem {
  /** Unique among the items (the runtime's id, made unique when it is missing or repeated). */
  key: string;
  rule: string;
  /** "you_owe" or "chase" for a broken commitment, else "". */
  kind: string;
  reason: string;
  people: NeedsMePerson[];
  project: NeedsMeProject | null;
  /** A day, or "". */
  dueDate: string;
  commitmentRef: string;
  quotes: NeedsMeQuote[];
}

export interface NeedsMe {
  /** The day the briefing takes as today, or "" when the runtime gave none. */
  today: string;
  asOfFixed: boolean;
  schedule: { days: string; time: string };
  /** "YYYY-MM-DDTHH:MM" in local time, or "". */
  nextBriefing: string;
  items: NeedsMeItem[];
}

type Members = Record<string, unknown>;

const members = (value: unknown): Members => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Members) : {});
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

function personFrom(value: unknown): NeedsMePerson | null {
  const person = members(value);
  const name = text(person.name).trim();
  const email = text(person.email).trim();
  return name === '' && email === '' ? null : { name, email };
}

function projectFrom(value: unknown): NeedsMeProject | null {
  const project = members(value);
  const articleRef = text(project.article_ref);
  const title = text(project.title);
  return articleRef === '' && title === '' ? null : { articleRef, title: title || articleRef };
}

function quoteFrom(value: unknown): NeedsMeQuote | null {
  const quote = members(value);
  const words = text(quote.quote).trim();
  if (words === '') return null;
  return { quote: words, sourceFile: text(quote.source_file), artifactRef: text(quote.artifact_ref), from: text(quote.from), date: text(quote.date) };
}

const present = <T>(value: T | null): value is T => value !== null;

function itemsFrom(value: unknown): NeedsMeItem[] {
  const seen = new Set<string>();
  return list(value).map((entry, index) => {
    const item = members(entry);
    let key = text(item.id) || `#${index}`;
    if (seen.has(key)) key = `${key}#${index}`;
    seen.add(key);
    const due = text(item.due_date);
    return {
      key,
      rule: text(item.rule),
      kind: text(item.kind),
      reason: text(item.reason),
      people: list(item.people).map(personFrom).filter(present),
      project: projectFrom(item.project),
      dueDate: isCalendarDay(due) ? due : '',
      commitmentRef: text(item.commitment_ref),
      quotes: list(item.quotes).map(quoteFrom).filter(present),
    };
  });
}

/** The view's needs-me list, or null when the view has none (a runtime without it). */
export function needsMeFrom(view: unknown): NeedsMe | null {
  const raw = members(view).needs_me;
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const needs = raw as Members;
  const schedule = members(needs.schedule);
  const today = text(needs.today);
  return {
    today: isCalendarDay(today) ? today : '',
    asOfFixed: needs.as_of_fixed === true,
    schedule: { days: text(schedule.days), time: text(schedule.time) },
    nextBriefing: text(needs.next_briefing),
    items: itemsFrom(needs.items),
  };
}

/** How many items need the user today; none without a list. */
export function needsMeCount(view: unknown): number {
  const raw = members(members(view).needs_me).items;
  return Array.isArray(raw) ? raw.length : 0;
}
