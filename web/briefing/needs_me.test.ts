import { describe, expect, it } from 'vitest';
import { asOfLine, dueText, kindLabel, nextBriefingSentence, ruleLabel, scheduleLine } from './briefing_copy';
import { needsMeCount, needsMeFrom } from './needs_me';
import { NEEDS_ME } from './needs_me.test_support';

describe('reading the needs-me list', () => {
  it('reads a full item as the runtime writes it', () => {
    const needs = needsMeFrom({ needs_me: { ...NEEDS_ME, items: NEEDS_ME.items.slice(0, 1) } });
    expect(needs).toEqual({
      today: '2024-04-01',
      asOfFixed: true,
      schedule: { days: 'Weekdays', time: '07:30' },
      nextBriefing: '2024-04-02T07:30',
      items: [
        {
          key: 'broken:c1',
          rule: 'broken_commitment',
          kind: 'you_owe',
          reason: 'You promised Elena the readiness report by Friday',
          people: [{ name: 'Elena Ruiz', email: 'elena@example.test' }],
          project: { articleRef: 'larkspur', title: 'Larkspur migration' },
          dueDate: '2024-03-29',
          commitmentRef: 'commitment:a1:10',
          quotes: [{ quote: 'You will have it by Friday', sourceFile: 'a1.eml', artifactRef: 'a1', from: 'Maya Chen', date: '2024-03-27T10:00:00Z' }],
        },
      ],
    });
  });

  it('takes odd members as nothing and gives every item a key of its own', () => {
    const needs = needsMeFrom({
      needs_me: {
        today: 'Monday',
        as_of_fixed: 'yes',
        items: [
          { id: 'x', people: [{ name: '' }, 'Ada', { email: 'ada@x.test' }], project: {}, due_date: 'by Friday', quotes: [{ quote: '  ' }, 7] },
          { id: 'x' },
          'odd',
        ],
      },
    });
    expect(needs?.today).toBe('');
    expect(needs?.asOfFixed).toBe(false);
    expect(needs?.items.map((item) => item.key)).toEqual(['x', 'x#1', '#2']);
    expect(needs?.items[0]).toMatchObject({ people: [{ name: '', email: 'ada@x.test' }], project: null, dueDate: '', quotes: [] });
  });

  it.each([
    [{}, null, 0],
    [{ needs_me: [] }, null, 0],
    [{ needs_me: { items: 'odd' } }, [], 0],
    [{ needs_me: { items: [{}, {}] } }, 2, 2],
  ])('view %j gives items %j and a count of %i', (view, items, count) => {
    const needs = needsMeFrom(view);
    expect(needs === null ? null : typeof items === 'number' ? needs.items.length : needs.items).toEqual(items);
    expect(needsMeCount(view)).toBe(count);
  });
});

describe('the briefing’s words', () => {
  it.each([
    [{ days: 'Weekdays', time: '07:30' }, 'Weekdays · 7:30am local'],
    [{ days: 'Every day', time: '18:05' }, 'Every day · 6:05pm local'],
    [{ days: '', time: '00:00' }, 'Weekdays · 12:00am local'],
    [{ days: 'Weekends', time: '' }, 'Weekends'],
  ])('schedule %j reads "%s"', (schedule, line) => {
    expect(scheduleLine(schedule)).toBe(line);
  });

  it.each([
    ['2024-04-02T07:30', 'Your next briefing is Tuesday, April 2, 2024 at 7:30am.'],
    ['2024-04-06', 'Your next briefing is Saturday, April 6, 2024.'],
    ['', 'Your next briefing comes at its scheduled time.'],
    ['soon', 'Your next briefing comes at its scheduled time.'],
  ])('next briefing %s reads "%s"', (next, sentence) => {
    expect(nextBriefingSentence(next)).toBe(sentence);
  });

  it.each([
    ['2024-04-01', '2024-04-01', 'Due today'],
    ['2024-04-05', '2024-04-01', 'Due Fri, Apr 5'],
    ['2024-03-31', '2024-04-01', 'Was due Sun, Mar 31 · 1 day overdue'],
    ['2024-03-29', '2024-04-01', 'Was due Fri, Mar 29 · 3 days overdue'],
    ['2024-04-05', '', 'Due Fri, Apr 5'],
    ['', '2024-04-01', ''],
  ])('due %s seen on %s reads "%s"', (due, today, text) => {
    expect(dueText(due, today)).toBe(text);
  });

  it('names rules as the identity step does, kinds in plain words, and the fixed day', () => {
    expect(['broken_commitment', 'blocked_project', 'one_on_one_prep', 'decision_needed', 'new_escalation', 'odd_rule'].map(ruleLabel)).toEqual([
      'Broken commitment',
      'Blocked project',
      '1:1 prep',
      'Decision needed',
      'New escalation',
      'Odd rule',
    ]);
    expect(['you_owe', 'chase', ''].map(kindLabel)).toEqual(['You owe', 'Chase', '']);
    expect(asOfLine('2024-04-01')).toBe('This briefing is as of Monday, April 1, 2024, the day of the sample mailbox’s mail.');
  });
});
