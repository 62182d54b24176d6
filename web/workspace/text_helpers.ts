// Turning the runtime's member and list names into the words the screens show.

/** "open_questions" → "Open Questions": pieces split at "_", "-" and white space, each capitalised. */
export function humanizeKey(key: string): string {
  const words = key
    .split(/[_\s-]+/)
    .filter((piece) => piece !== '')
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1));
  return words.length === 0 ? key : words.join(' ');
}

/** A member's label: hidden members ("_score") read without their leading "_". */
export function fieldLabel(key: string): string {
  return humanizeKey(key.startsWith('_') ? key.slice(1) : key);
}

/** The singular of a list name, for operation names ("people" → "person", "entries" → "entry"). */
export function singularize(word: string): string {
  if (word === 'people') return 'person';
  if (word === 'series') return 'series';
  if (/[^aeiou]ies$/.test(word)) return `${word.slice(0, -3)}y`;
  if (word.endsWith('sses')) return word.slice(0, -2);
  if (word.endsWith('ss') || word.endsWith('us') || word.endsWith('is')) return word;
  if (word.endsWith('s')) return word.slice(0, -1);
  return word;
}

/**
 * When a message was written, for a byline: "2024-01-01T09:00:00Z" → "1 Jan 2024, 09:00" (in
 * the reader's zone and locale), a bare day "2024-01-01" → "1 Jan 2024"; "" when unreadable.
 */
export function writtenAt(value: string, locale?: string): string {
  const day = /^\d{4}-\d{2}-\d{2}$/.test(value);
  const millis = Date.parse(day ? `${value}T12:00:00Z` : value);
  if (!/^\d{4}-\d{2}-\d{2}/.test(value) || Number.isNaN(millis)) return '';
  const options: Intl.DateTimeFormatOptions = day ? { dateStyle: 'medium', timeZone: 'UTC' } : { dateStyle: 'medium', timeStyle: 'short' };
  return new Intl.DateTimeFormat(locale, options).format(new Date(millis));
}
