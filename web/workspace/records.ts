// Reading the runtime's records by member-name patterns, never by a fixed schema: which
// member titles a record, which refer to it, which summarise it, which tell where it came
// from, and which are the runtime's own details.

import { singularize } from './text_helpers';

export type RecordValue = Record<string, unknown>;

export const TITLE_MEMBERS = ['title', 'name', 'label', 'subject', 'slug'] as const;
export const SUMMARY_MEMBERS = ['tldr', 'summary', 'body', 'notes', 'status'] as const;

export function isRecord(value: unknown): value is RecordValue {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isReferenceName(name: string): boolean {
  return name === 'id' || name === 'unit_ref' || name === '_key' || name.endsWith('_ref');
}

export function isProvenanceName(name: string): boolean {
  return name.startsWith('cited_') || name === 'source_file' || name === 'quote' || name === 'span' || name === '_epistemic' || name.startsWith('_intent');
}

/** Members starting with "_" that say nothing about provenance: shown folded away. */
export function isHiddenDetailName(name: string): boolean {
  return name.startsWith('_') && !isProvenanceName(name);
}

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

/** The member that titles the record, or null: a title name, else a reference with text. */
export function titleMember(record: RecordValue): string | null {
  for (const name of TITLE_MEMBERS) if (nonEmptyText(record[name])) return name;
  for (const [name, value] of Object.entries(record)) if (isReferenceName(name) && nonEmptyText(value)) return name;
  return null;
}

export function titleOf(record: RecordValue): string | null {
  const member = titleMember(record);
  return member === null ? null : (record[member] as string);
}

export function summaryMember(record: RecordValue): string | null {
  for (const name of SUMMARY_MEMBERS) if (nonEmptyText(record[name])) return name;
  return null;
}

/** A reference member's value as text: strings and numbers; anything else has none. */
export function referenceText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value) && value !== 0) return String(value);
  return '';
}

/**
 * The record's own reference. A record may carry references to other records too (a
 * commitment has its `commitment_ref` and the `person_ref` it is owed by), so the record's
 * own kind of reference is preferred: "id", "unit_ref", "_key", then `<singular>_ref` of its
 * list, and only then any other reference member in member order. Empty when there is none.
 */
export function itemRef(record: RecordValue, route?: string): string {
  const preferred = ['id', 'unit_ref', '_key'];
  if (route !== undefined && route !== '') preferred.push(`${singularize(route)}_ref`);
  for (const name of preferred) {
    const text = referenceText(record[name]);
    if (text !== '') return text;
  }
  for (const [name, value] of Object.entries(record)) {
    if (!isReferenceName(name)) continue;
    const text = referenceText(value);
    if (text !== '') return text;
  }
  return '';
}

/** Inputs that name a record rather than ask the user for text. */
export function isContextInput(input: string): boolean {
  return input === 'target_id' || input.endsWith('_ref');
}

/**
 * The value a context input takes from the record a form was opened from: the record's own
 * member of that name when it has one; else the record's own reference, but only for
 * "target_id" and the reference of the record's own kind. Empty when there is no such value:
 * the form then asks for it.
 */
export function contextValue(input: string, record: RecordValue | null, route: string): string {
  if (record === null) return '';
  if (Object.hasOwn(record, input)) return referenceText(record[input]);
  if (input === 'target_id' || input === `${singularize(route)}_ref`) return itemRef(record, route);
  return '';
}

/** The first four plain facts of a card: short scalar members that are not otherwise shown. */
export function cardFacts(record: RecordValue): { name: string; value: string }[] {
  const title = titleMember(record);
  const summary = summaryMember(record);
  const facts: { name: string; value: string }[] = [];
  for (const [name, value] of Object.entries(record)) {
    if (facts.length === 4) break;
    if (name.startsWith('_') || isReferenceName(name) || name === title || name === summary) continue;
    if ((TITLE_MEMBERS as readonly string[]).includes(name) || (SUMMARY_MEMBERS as readonly string[]).includes(name)) continue;
    // An empty text says nothing on a card.
    if ((typeof value === 'string' && value !== '') || typeof value === 'number' || typeof value === 'boolean') {
      facts.push({ name, value: String(value) });
    }
  }
  return facts;
}
