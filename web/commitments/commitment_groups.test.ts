import { describe, expect, it } from 'vitest';
import { bucketOf, groupCommitments, overdueCount } from './commitment_groups';
import { commitmentsFrom, otherPerson, type Commitment } from './commitment_records';

const TODAY = '2024-04-03'; // a Wednesday: this week runs to Sunday the 7th

function commitment(ref: string, fields: Partial<Commitment> = {}): Commitment {
  return {
    ref,
    who: 'Maya',
    whoEmail: 'maya@example.test',
    what: ref,
    to: 'Elena',
    due: '',
    dueDate: '',
    dueCorrected: false,
    snoozedUntil: '',
    status: 'open',
    ownerRole: 'promiser',
    articleRef: '',
    project: '',
    sourceFile: '',
    quote: '',
    ...fields,
  };
}

describe('when a commitment falls due', () => {
  it.each([
    ['2024-04-02', 'overdue'],
    ['2023-12-31', 'overdue'],
    ['2024-04-03', 'today'],
    ['2024-04-04', 'week'],
    ['2024-04-07', 'week'],
    ['2024-04-08', 'later'],
    ['', 'none'],
  ])('due %s is %s', (dueDate, bucket) => {
    expect(bucketOf(commitment('c', { dueDate }), TODAY)).toBe(bucket);
  });
});

describe('grouping the commitments', () => {
  const all = [
    commitment('owe-later', { dueDate: '2024-05-01' }),
    commitment('owe-overdue-2', { dueDate: '2024-04-01' }),
    commitment('owe-none'),
    commitment('owe-overdue-1', { dueDate: '2024-03-20' }),
    commitment('owe-week', { dueDate: '2024-04-05' }),
    commitment('owe-done', { dueDate: '2024-03-01', status: 'done' }),
    commitment('owed-today', { ownerRole: 'promised_to', dueDate: TODAY }),
    commitment('owed-snoozed', { ownerRole: 'promised_to', dueDate: '2024-03-30', snoozedUntil: '2024-04-10' }),
    commitment('neither', { ownerRole: '', dueDate: '2024-03-30' }),
  ];

  it('puts each open commitment under its side and its bucket, by resolved due day', () => {
    const sides = groupCommitments(all, TODAY).map((side) => [
      side.title,
      side.count,
      side.buckets.map((bucket) => [bucket.title, bucket.items.map((c) => c.ref)]),
    ]);
    expect(sides).toEqual([
      [
        'I owe',
        5,
        [
          ['Overdue', ['owe-overdue-1', 'owe-overdue-2']],
          ['This week', ['owe-week']],
          ['Later', ['owe-later']],
          ['No date', ['owe-none']],
        ],
      ],
      [
        'Owed to me',
        2,
        [
          ['Overdue', ['owed-snoozed']],
          ['Today', ['owed-today']],
        ],
      ],
      ['Other commitments', 1, [['Overdue', ['neither']]]],
    ]);
  });

  it('keeps the runtime’s order for the same day, and both sides even when empty, but "other" only with something in it', () => {
    const sameDay = [commitment('b', { dueDate: TODAY }), commitment('a', { dueDate: TODAY })];
    expect(groupCommitments(sameDay, TODAY)[0]!.buckets[0]!.items.map((c) => c.ref)).toEqual(['b', 'a']);
    expect(groupCommitments([], TODAY).map((side) => [side.key, side.count])).toEqual([
      ['owe', 0],
      ['owed', 0],
    ]);
  });

  it('counts as overdue only what the owner owes or is owed, open and not snoozed past today', () => {
    // owe-overdue-1, owe-overdue-2; not done, snoozed, "neither", today or later.
    expect(overdueCount(all, TODAY)).toBe(2);
    // A snooze that ended counts again.
    expect(overdueCount([commitment('x', { dueDate: '2024-04-01', snoozedUntil: TODAY })], TODAY)).toBe(1);
  });
});

describe('reading the commitment records', () => {
  it('reads the runtime’s members, names the project from the articles, and drops records without a reference', () => {
    const view = {
      articles: [{ article_ref: 'larkspur', title: 'Larkspur migration' }],
      commitments: [
        {
          commitment_ref: 'commitment:a1:10',
          who: 'Maya',
          who_email: 'maya@example.test',
          what: 'Send the readiness report',
          to: 'Elena',
          due: 'by Friday',
          due_date: '2024-03-29',
          due_corrected: true,
          snoozed_until: 'tomorrow',
          status: 'open',
          owner_role: 'promiser',
          article_ref: 'larkspur',
          source_file: 'a1.eml',
          quote: 'You will have it by Friday',
        },
        { commitment_ref: 'c2', owner_role: 'boss', article_ref: 'gone' },
        { what: 'no reference' },
      ],
    };
    const [first, second, ...rest] = commitmentsFrom(view);
    expect(first).toEqual({
      ref: 'commitment:a1:10',
      who: 'Maya',
      whoEmail: 'maya@example.test',
      what: 'Send the readiness report',
      to: 'Elena',
      due: 'by Friday',
      dueDate: '2024-03-29',
      dueCorrected: true,
      snoozedUntil: '',
      status: 'open',
      ownerRole: 'promiser',
      articleRef: 'larkspur',
      project: 'Larkspur migration',
      sourceFile: 'a1.eml',
      quote: 'You will have it by Friday',
    });
    expect(second).toMatchObject({ ownerRole: '', project: 'gone', status: 'open' });
    expect(rest).toEqual([]);
  });

  it.each([
    ['promiser', 'Elena'],
    ['promised_to', 'Maya'],
  ] as const)('the other person of a commitment whose owner is the %s is %s', (ownerRole, person) => {
    expect(otherPerson(commitment('c', { ownerRole }))).toBe(person);
  });
});
