import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import day1 from '../../../resources/sample-mailbox/day1.json';
import { FixtureConnector } from './fixture_connector';
import { ingest, type IngestionEvent } from './ingest';
import { DROPPED_DELIVERABLE_THREAD, generateSampleMailbox, SAMPLE_MAILBOX_OWNER, SAMPLE_MAILBOX_TODAY, sampleMailbox } from './sample_mailbox';

const records = sampleMailbox();
const emailOf = new Map(day1.people.map((person) => [person.actorId, person.email]));
const START = Date.UTC(2024, 0, 1, 9);

function countBy<T>(items: readonly T[], key: (item: T) => string): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const item of items) counts[key(item)] = (counts[key(item)] ?? 0) + 1;
  return counts;
}

describe('the sample mailbox', () => {
  it('holds 1,671 records over 90 days, 8 to 35 a day, sorted by day and position, the same on every build', () => {
    expect(records).toHaveLength(1671);
    const perDay = countBy(records, (r) => String(r.payload.day));
    expect(Object.keys(perDay)).toHaveLength(90);
    for (let day = 1; day <= 90; day++) {
      expect(perDay[day]).toBeGreaterThanOrEqual(8);
      expect(perDay[day]).toBeLessThanOrEqual(35);
    }
    let expected = { day: 1, position: 0 };
    for (const record of records) {
      const day = Number(record.payload.day);
      if (day !== expected.day) expected = { day, position: 0 };
      expect(record.id).toBe(`${String(record.payload.sourceActorId)}@day${day}@${expected.position}`);
      expect(record.sentAt).toBe(new Date(START + (day - 1) * 86_400_000 + expected.position * 60_000).toISOString());
      expected.position += 1;
    }
    // Generated afresh, the list is the same; its digest pins it across builds.
    expect(generateSampleMailbox()).toEqual(records);
    const digest = createHash('sha256').update(JSON.stringify(records)).digest('hex');
    expect(digest).toBe('7c7595422d087557fa8a0cab101cfc8d845a801e4e1b12dc1cf105c373792553');
  });

  it('keeps the rules of its fields on every record', () => {
    // Each broken rule is listed with the record's id, so a failure says where.
    const problems: string[] = [];
    const check = (ok: boolean, id: string, rule: string) => ok || problems.push(`${id}: ${rule}`);
    const startedBefore = new Set<string>();
    for (const [index, record] of records.entries()) {
      const { id, payload } = record;
      const { eventType, sourceActorId, targetActorIds, day } = payload;
      const source = String(sourceActorId);
      const targets = Array.isArray(targetActorIds) ? (targetActorIds as string[]) : [];
      const target = String(targets[0]);
      check(targets.length === 1 && Number.isInteger(day), id, 'one target actor and a day');
      check(record.from === emailOf.get(source), id, 'from is the sender');
      check(record.to.length === 1 && record.to[0] === emailOf.get(target), id, 'to is the one target');
      check(index < 8 ? record.cc.length === 1 || record.cc.length === 2 : record.cc.length === 0, id, 'cc');

      if ('inReplyTo' in payload) {
        // A reply carries the thread it answers, one started earlier.
        check(eventType === 'message.replied' && record.threadId === payload.inReplyTo, id, 'reply thread');
        check(startedBefore.has(record.threadId) && !('commitmentSignal' in payload), id, 'answers an earlier thread');
      } else if (record.threadId !== DROPPED_DELIVERABLE_THREAD) {
        check(record.threadId === `${source}→${target}@day${String(day)}`, id, 'thread id of a first message');
        startedBefore.add(record.threadId);
      }

      if (!('commitmentSignal' in payload) && !('inReplyTo' in payload)) continue; // a scenario record
      const content = payload.content;
      check(index < 8 || record.bodyText === content, id, 'body is the content');
      const expected = {
        'message.sent': ['Update regarding current work', '[message] Update regarding current work', false],
        'message.replied': ['Email', '[reply]', undefined],
        'commitment.made': ['Commitment', content, true],
      }[String(eventType)];
      check(JSON.stringify([record.subject, content, payload.commitmentSignal]) === JSON.stringify(expected), id, 'subject and content');
      check(
        eventType !== 'commitment.made' ||
          ['[commitment] I will follow up on this by end of week', '[commitment] I will follow up on this by EOD'].includes(String(content)),
        id,
        'commitment content',
      );
    }
    expect(problems).toEqual([]);
  });

  it('starts with the eight messages of the data file', () => {
    expect(records.slice(0, 8)).toEqual(day1.messages);
  });

  it('has the event-type counts and the ten scenario records on their days', () => {
    expect(countBy(records, (r) => String(r.payload.eventType))).toEqual({
      'message.sent': 687,
      'message.replied': 621,
      'commitment.made': 361,
      'commitment.received': 1,
      'payment.sent': 1,
    });
    const scenarios = records.filter((r) => !('commitmentSignal' in r.payload) && !('inReplyTo' in r.payload));
    expect(scenarios.map((r) => [r.payload.day, r.payload.eventType])).toEqual([
      [23, 'commitment.made'],
      [38, 'message.sent'],
      [57, 'commitment.received'],
      [57, 'message.sent'],
      [67, 'message.sent'],
      [72, 'payment.sent'],
      [88, 'message.sent'],
      [89, 'message.sent'],
      [89, 'message.sent'],
      [90, 'message.sent'],
    ]);
    const [commitment, offChannel, request, promise, chaseUp, payment, decision, outage, call, waiting] = scenarios;

    expect(commitment?.subject).toBe('Commitment');
    expect(commitment?.payload).toMatchObject({ deadline: 'end of week', to: 'maya_okafor' });
    expect(commitment?.payload.commitmentLanguage).toEqual(expect.any(String));

    expect(offChannel?.payload.offChannelReference).toEqual(expect.any(String));
    expect(offChannel?.subject).toBe(String(offChannel?.payload.content).slice(0, 60));
    expect(String(offChannel?.payload.content).length).toBeGreaterThan(60);
    expect(offChannel?.payload.to).toBe('vendor_engineer');

    expect(request?.subject).toBe(`Re: ${String(request?.payload.ask)}`);
    expect(request?.payload).toMatchObject({ from: 'client_lead', sourceActorId: 'client_lead' });
    expect(request?.payload.deadline).toEqual(expect.stringContaining('board meeting'));

    for (const message of [promise, chaseUp]) {
      expect(message?.threadId).toBe('dropped-deliverable-thread');
      expect(message?.subject).toBe(message?.payload.content);
    }
    expect(promise?.payload.to).toBe('client_lead');
    expect(chaseUp?.payload).toMatchObject({ sourceActorId: 'client_lead', to: 'maya_okafor' });
    // Nothing in that thread between the promise and the chase-up.
    expect(records.filter((r) => r.threadId === 'dropped-deliverable-thread')).toEqual([promise, chaseUp]);

    expect(payment?.payload).toMatchObject({ amount: 18500, approvalPresent: false, to: 'vendor_engineer' });
    expect(payment?.subject).toBe(payment?.payload.reference);
    expect('content' in (payment?.payload ?? {})).toBe(false);

    // What the briefing on the mailbox's today finds: each written to the owner, its wording in the body.
    expect(SAMPLE_MAILBOX_OWNER.email).toBe(emailOf.get('maya_okafor'));
    const briefing: [typeof decision, string, string][] = [
      [decision, 'tom_ellery', String(decision?.payload.decisionAsked)],
      [outage, 'priya_raman', 'Urgent'],
      [call, 'client_lead', '1:1 call is on Monday 1 April'],
      [waiting, 'daniel_brandt', `waiting on ${String(waiting?.payload.waitingOn)}`],
    ];
    for (const [message, from, wording] of briefing) {
      expect(message?.payload.sourceActorId).toBe(from);
      expect(message?.to).toEqual([SAMPLE_MAILBOX_OWNER.email]);
      expect(message?.bodyText).toContain(wording);
    }
    expect(call?.payload.meeting).toBe(SAMPLE_MAILBOX_TODAY);
    expect(String(records.at(-1)?.sentAt).slice(0, 10) < SAMPLE_MAILBOX_TODAY).toBe(true);

    for (const message of scenarios) {
      expect(message.bodyText).toBe(message.payload.eventType === 'payment.sent' ? message.payload.reference : message.payload.content);
    }
  });

  it('ingests to 828 threads, 6 people, 2 projects and 362 commitments after 33 progress reports', async () => {
    const events: IngestionEvent[] = [];
    for await (const event of ingest(new FixtureConnector(), { delayMs: 0, sleep: async () => {} })) events.push(event);
    expect(events[0]).toEqual({ kind: 'connected', source: 'divuride', scope: 'simulated.readonly' });
    expect(events.filter((e) => e.kind === 'progress')).toHaveLength(33);
    expect(events.at(-1)).toEqual({
      kind: 'result',
      result: {
        source: 'divuride',
        threadsRead: 828,
        recognized: { network: 6, projects: 2, commitments: 362 },
        people: ['Daniel Brandt', 'Elena Vasquez', 'Maya Okafor', 'Priya Raman', 'Ravi Menon', 'Tom Ellery'],
        projects: ['Larkspur', 'Northgate-mutual'],
        commitments: { open: 360, broken: 2 },
      },
    });
  });
});
