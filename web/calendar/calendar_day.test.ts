import { describe, expect, it } from 'vitest';
import { addDays, daysBetween, endOfWeek, isCalendarDay, localDay, longDay, shortDay } from './calendar_day';

describe('calendar days', () => {
  it.each([
    ['2024-02-29', true],
    ['2023-02-29', false],
    ['2024-04-31', false],
    ['2024-4-1', false],
    ['2024-04-01T07:30', false],
    ['', false],
    [20240401, false],
  ])('%s is a day: %s', (text, ok) => {
    expect(isCalendarDay(text)).toBe(ok);
  });

  it('moves across months, years and a leap day, whatever the local offset', () => {
    expect([addDays('2024-02-28', 1), addDays('2024-02-28', 2), addDays('2023-12-31', 1), addDays('2024-03-01', -1)]).toEqual([
      '2024-02-29',
      '2024-03-01',
      '2024-01-01',
      '2024-02-29',
    ]);
    expect([daysBetween('2024-03-30', '2024-04-02'), daysBetween('2024-04-02', '2024-03-30')]).toEqual([3, -3]);
  });

  it.each([
    ['2024-04-01', '2024-04-07'], // a Monday
    ['2024-04-06', '2024-04-07'],
    ['2024-04-07', '2024-04-07'], // the Sunday itself
    ['2024-12-30', '2025-01-05'],
  ])('the week of %s ends on %s', (day, end) => {
    expect(endOfWeek(day)).toBe(end);
  });

  it('words a day long and short, with the year only when it differs from today’s', () => {
    expect(longDay('2024-04-01')).toBe('Monday, April 1, 2024');
    expect(shortDay('2024-04-05', '2024-04-01')).toBe('Fri, Apr 5');
    expect(shortDay('2025-01-03', '2024-04-01')).toBe('Fri, Jan 3, 2025');
    expect([longDay('by Friday'), shortDay('', '2024-04-01')]).toEqual(['by Friday', '']);
  });

  it('takes the local day, not the UTC one', () => {
    expect(localDay(new Date(2024, 0, 1, 0, 5))).toBe('2024-01-01');
    expect(localDay(new Date(2024, 11, 31, 23, 55))).toBe('2024-12-31');
  });
});
