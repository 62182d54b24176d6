import { describe, expect, it } from 'vitest';
import { decideBriefing, latestBriefing, localDay, needsMeSummary, notificationText, type NeedsMeSummary } from './briefing_notifier';

// 2026-12-14 is a Monday. Local times throughout: the schedule is the user's wall clock.
const at = (day: number, hour: number, minute = 0) => new Date(2026, 11, day, hour, minute);
const items = (...reasons: string[]) => reasons.map((reason) => ({ reason }));
const needs = (days: string, time: string, list = items('You owe Ada the launch deck (due Friday)', 'Chase Grace')): NeedsMeSummary => ({
  schedule: { days, time },
  items: list,
});

describe('the latest briefing moment', () => {
  it.each([
    ['Weekdays', '07:30', at(14, 7, 30), '2026-12-14 07:30'],
    ['Weekdays', '07:30', at(14, 7, 29), '2026-12-11 07:30'], // Monday before the time: Friday's
    ['Weekdays', '07:30', at(19, 12, 0), '2026-12-18 07:30'], // Saturday: Friday's
    ['Weekends', '09:00', at(16, 9, 0), '2026-12-13 09:00'], // Wednesday: Sunday's
    ['Every day', '23:59', at(14, 0, 0), '2026-12-13 23:59'],
    ['Every day', '00:00', at(14, 0, 0), '2026-12-14 00:00'],
  ])('%s at %s, asked at %s, is %s', (days, time, now, expected) => {
    const moment = latestBriefing({ days, time }, now);
    expect(moment && `${localDay(moment)} ${moment.toTimeString().slice(0, 5)}`).toBe(expected);
  });

  it.each([
    ['Weekdays', '7:30'],
    ['Weekdays', '24:00'],
    ['Weekdays', ''],
    ['Mondays', '07:30'],
  ])('is none for days %j at %j', (days, time) => {
    expect(latestBriefing({ days, time }, at(14, 12))).toBeNull();
  });
});

describe('the decision', () => {
  const shown = { summary: '2 items need you today', body: 'You owe Ada the launch deck (due Friday)', route: '/briefing' };
  it.each([
    // [case, now, days, lastDay, enabled, items, expected]
    ['at the time on a scheduled day', at(14, 7, 30), 'Weekdays', '2026-12-11', true, undefined, { day: '2026-12-14', notification: shown }],
    ['a minute before the time', at(14, 7, 29), 'Weekdays', '2026-12-11', true, undefined, null],
    ['later the same day, already handled', at(14, 18, 0), 'Weekdays', '2026-12-14', true, undefined, null],
    ['on a day off the schedule', at(19, 7, 30), 'Weekdays', '2026-12-18', true, undefined, null],
    ['on a weekend for a weekend schedule', at(19, 7, 30), 'Weekends', '2026-12-13', true, undefined, { day: '2026-12-19', notification: shown }],
    [
      'missed on Monday, the app started on Tuesday before the time',
      at(15, 6, 0),
      'Weekdays',
      '2026-12-11',
      true,
      undefined,
      { day: '2026-12-14', notification: shown },
    ],
    ['missed for a week, shown once for the latest', at(21, 9, 0), 'Weekdays', '2026-12-11', true, undefined, { day: '2026-12-21', notification: shown }],
    ['nothing needs the user', at(14, 7, 30), 'Weekdays', '2026-12-11', true, [], { day: '2026-12-14', notification: null }],
    ['turned off in the settings', at(14, 7, 30), 'Weekdays', '2026-12-11', false, undefined, { day: '2026-12-14', notification: null }],
    ['the first run after the time: only noted', at(14, 11, 0), 'Weekdays', null, true, undefined, { day: '2026-12-14', notification: null }],
    ['a clock moved back past the handled day', at(14, 8, 0), 'Weekdays', '2026-12-15', true, undefined, null],
  ] as const)('%s', (_case, now, days, lastDay, enabled, list, expected) => {
    const needsMe = needs(days, '07:30', list === undefined ? undefined : [...list]);
    expect(decideBriefing({ now, needsMe, enabled, lastDay })).toEqual(expected);
  });

  it('counts the items and shows the first reason on one short line', () => {
    expect(notificationText(items('Decide on the venue'))).toEqual({ summary: '1 item needs you today', body: 'Decide on the venue', route: '/briefing' });
    const long = notificationText(items(`Reply to\nGrace ${'é'.repeat(400)}`, 'second'));
    expect(long.summary).toBe('2 items need you today');
    expect(long.body.startsWith('Reply to Grace é')).toBe(true);
    expect([...long.body]).toHaveLength(200);
    expect(long.body.endsWith('…')).toBe(true);
  });
});

describe("the view's needs_me as the notifier reads it", () => {
  it.each([
    ['a view without needs_me', { identities: [] }, null],
    ['needs_me without a schedule', { needs_me: { items: [] } }, null],
    ['a schedule with a missing time', { needs_me: { schedule: { days: 'Weekdays' }, items: [] } }, null],
    ['items not a list', { needs_me: { schedule: { days: 'Weekdays', time: '07:30' }, items: {} } }, null],
    [
      'the view’s whole needs_me (extra members ignored, an odd item kept without a reason)',
      {
        needs_me: {
          today: '2024-04-01',
          as_of_fixed: true,
          schedule: { days: 'Weekdays', time: '07:30' },
          next_briefing: '2024-04-02T07:30',
          items: [{ id: 'a', rule: 'broken_commitment', reason: 'You owe Ada' }, 7],
        },
      },
      { schedule: { days: 'Weekdays', time: '07:30' }, items: [{ reason: 'You owe Ada' }, { reason: '' }] },
    ],
  ])('%s', (_case, view, expected) => {
    expect(needsMeSummary(view)).toEqual(expected);
  });
});
