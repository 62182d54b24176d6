// How a project card tells where one of its facts came from.

import { isRecord } from './records';

export interface FactLine {
  text: string;
  source: string;
  quote: string | null;
}

/** "authored · <actor>", "authored", the source file, or "—". */
export function sourceLabel(fact: Record<string, unknown>): string {
  if (fact.authored === true) {
    return typeof fact.actor === 'string' && fact.actor !== '' ? `authored · ${fact.actor}` : 'authored';
  }
  return typeof fact.source_file === 'string' && fact.source_file !== '' ? fact.source_file : '—';
}

/** " · [a–b]" for a span of exactly two numbers; else nothing. */
export function spanSuffix(span: unknown): string {
  if (!Array.isArray(span) || span.length !== 2) return '';
  const [a, b] = span;
  return typeof a === 'number' && typeof b === 'number' ? ` · [${a}–${b}]` : '';
}

export function factLine(fact: unknown): FactLine {
  const record = isRecord(fact) ? fact : {};
  return {
    text: typeof record.text === 'string' ? record.text : '',
    source: sourceLabel(record) + spanSuffix(record.span),
    quote: typeof record.quote === 'string' && record.quote !== '' ? record.quote : null,
  };
}
