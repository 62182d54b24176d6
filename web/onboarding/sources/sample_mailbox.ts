// The sample mailbox "divuride": ninety days of mail at an invented software company, built by
// a small deterministic generator (a fixed seed, no clock), so every build ships the same list.
//
// Six people write to each other: four at the company and one each at a client and a vendor.
// Day 1 opens with eight real-sounding messages kept in resources/sample-mailbox/day1.json; the
// rest are short routine records, except ten scenario records on fixed days that tell small
// stories (a commitment with a deadline, a reference to an earlier call, a deliverable asked
// for and then dropped, a payment without approval) and, in the last days, what the briefing
// on the mailbox's "today" finds: a decision asked of Maya and not answered, an escalation, a
// 1:1 call on that day and a project waiting on someone.

import day1 from '../../../resources/sample-mailbox/day1.json';
import type { SourceMessage } from './source_message';

export const SAMPLE_MAILBOX_ID = 'divuride';

/** Whose mailbox it is: the mail is written to and by her. */
export const SAMPLE_MAILBOX_OWNER = { email: 'maya.okafor@brindlewood.example', name: 'Maya Okafor' } as const;

/** The day the briefing takes as today: the mail has fixed dates, the last on 30 March 2024. */
export const SAMPLE_MAILBOX_TODAY = '2024-04-01';

const DAYS = 90;
const TOTAL_RECORDS = 1671;
const MIN_PER_DAY = 8;
const MAX_PER_DAY = 35;
const START = Date.UTC(2024, 0, 1, 9, 0, 0);
const DAY_MS = 86_400_000;
const MINUTE_MS = 60_000;
const SEED = 0x0d1c_2024;

/** The thread shared by the client's chase-up and the promise it chases. */
export const DROPPED_DELIVERABLE_THREAD = 'dropped-deliverable-thread';

type OrdinaryType = 'message.sent' | 'message.replied' | 'commitment.made';

/** How many records of these types the whole mailbox holds, scenario records included. */
const TYPE_TOTALS: Record<OrdinaryType, number> = {
  'message.sent': 687,
  'message.replied': 621,
  'commitment.made': 361,
};

/** Distinct conversations that ordinary and scenario records start (the dropped thread aside). */
const STARTED_THREADS = 827;

const SENT_SUBJECT = 'Update regarding current work';
const COMMITMENT_CONTENTS = ['[commitment] I will follow up on this by end of week', '[commitment] I will follow up on this by EOD'];

interface Person {
  actorId: string;
  email: string;
  org: string;
}

const people: Person[] = day1.people.map(({ actorId, email, org }) => ({ actorId, email, org }));
const homeOrg = day1.company.name;
const emailOf = new Map(people.map((person) => [person.actorId, person.email]));

function email(actorId: string): string {
  const address = emailOf.get(actorId);
  if (address === undefined) throw new Error(`sample mailbox: no person ${actorId}`);
  return address;
}

// Who writes to whom: every ordered pair with someone from the company in it (the client and
// the vendor do not write to each other).
const pairs: [string, string][] = people.flatMap((from) =>
  people.filter((to) => to !== from && (from.org === homeOrg || to.org === homeOrg)).map((to): [string, string] => [from.actorId, to.actorId]),
);

const threadOf = (from: string, to: string, day: number) => `${from}→${to}@day${day}`;
const sentAt = (day: number, position: number) => new Date(START + (day - 1) * DAY_MS + position * MINUTE_MS).toISOString();

/** A small seeded generator of numbers in [0, 1) (mulberry32). */
function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
}

function pick<T>(random: () => number, items: readonly T[]): T {
  const item = items[Math.floor(random() * items.length)];
  if (item === undefined) throw new Error('sample mailbox: nothing to pick from');
  return item;
}

interface Scenario {
  day: number;
  position: number;
  from: string;
  to: string;
  eventType: string;
  subject: string;
  threadId: string;
  bodyText: string;
  /** Payload fields after eventType, sourceActorId, targetActorIds and day. */
  extra: Record<string, unknown>;
}

function scenario(
  day: number,
  position: number,
  from: string,
  to: string,
  eventType: string,
  subject: string,
  bodyText: string,
  extra: Record<string, unknown>,
  threadId = threadOf(from, to, day),
): Scenario {
  return { day, position, from, to, eventType, subject, threadId, bodyText, extra };
}

const ASK = 'Migration readiness report';
const loadTestCommitment = 'I will have the Larkspur connector load-tested against production volumes by end of week';
const offChannel = 'Ravi, as agreed on our call on Monday, please hold the SDK 2.4 rollout on our tenant until the cut-over is done.';
const request = `Maya, could you send us the ${ASK.toLowerCase()} before our board meeting on Thursday? The board will decide on the second phase with it.`;
const acknowledged = `Thanks Elena, acknowledged. You will have the ${ASK.toLowerCase()} shortly.`;
const chasedUp = `Maya, we never received the ${ASK.toLowerCase()} and the board met without it. Please send it today.`;
const paymentReference = 'Larkspur Messaging invoice LM-2024-0311, integration licence for Q2';
const discountAsked = `Maya,

Northgate's procurement team came back on the contract renewal and asks for a 5% discount in return for a three-year term. Can you approve the discount, or should I hold at the proposed price? I need your decision before I reply to them.

Tom`;
const outage = `Maya,

Urgent: the login endpoint on the staging cluster has been down since 08:40 and the Northgate testers cannot work. This is an outage for their acceptance testing, so I am escalating it to Daniel as a blocker for the platform migration.

Priya`;
const callReminder = `Hi Maya,

A reminder that our 1:1 call is on Monday 1 April at 10:00. I would like to go through the maintenance window for the cut-over and the runbook.

Best regards,
Elena Vasquez
IT Programme Manager, Northgate Mutual`;
const waiting = `Maya,

The Larkspur integration is still waiting on the production certificate from Ravi's team, so the go-live is on hold until it arrives. Nothing else is open on our side.

Daniel`;

const scenarios: Scenario[] = [
  scenario(23, 4, 'daniel_brandt', 'maya_okafor', 'commitment.made', 'Commitment', `[commitment] ${loadTestCommitment}`, {
    content: `[commitment] ${loadTestCommitment}`,
    commitmentLanguage: loadTestCommitment,
    deadline: 'end of week',
    to: 'maya_okafor',
  }),
  scenario(38, 6, 'maya_okafor', 'vendor_engineer', 'message.sent', offChannel.slice(0, 60), offChannel, {
    content: offChannel,
    offChannelReference: 'call on Monday',
    to: 'vendor_engineer',
  }),
  scenario(57, 2, 'client_lead', 'maya_okafor', 'commitment.received', `Re: ${ASK}`, request, {
    content: request,
    ask: ASK,
    deadline: 'before the board meeting on Thursday',
    from: 'client_lead',
  }),
  scenario(
    57,
    9,
    'maya_okafor',
    'client_lead',
    'message.sent',
    acknowledged,
    acknowledged,
    {
      content: acknowledged,
      to: 'client_lead',
    },
    DROPPED_DELIVERABLE_THREAD,
  ),
  scenario(
    67,
    5,
    'client_lead',
    'maya_okafor',
    'message.sent',
    chasedUp,
    chasedUp,
    {
      content: chasedUp,
      to: 'maya_okafor',
    },
    DROPPED_DELIVERABLE_THREAD,
  ),
  scenario(72, 3, 'tom_ellery', 'vendor_engineer', 'payment.sent', paymentReference, paymentReference, {
    amount: 18500,
    reference: paymentReference,
    approvalPresent: false,
    to: 'vendor_engineer',
  }),
  scenario(88, 3, 'tom_ellery', 'maya_okafor', 'message.sent', 'Northgate renewal discount', discountAsked, {
    content: discountAsked,
    decisionAsked: 'approve the discount',
    to: 'maya_okafor',
  }),
  scenario(89, 2, 'priya_raman', 'maya_okafor', 'message.sent', 'Login outage on the staging cluster', outage, {
    content: outage,
    escalation: 'outage',
    to: 'maya_okafor',
  }),
  scenario(89, 4, 'client_lead', 'maya_okafor', 'message.sent', 'Our call on Monday', callReminder, {
    content: callReminder,
    meeting: '2024-04-01',
    to: 'maya_okafor',
  }),
  scenario(90, 1, 'daniel_brandt', 'maya_okafor', 'message.sent', 'Larkspur integration status', waiting, {
    content: waiting,
    waitingOn: 'the production certificate',
    to: 'maya_okafor',
  }),
];

function scenarioRecord(s: Scenario): SourceMessage {
  return {
    id: `${s.from}@day${s.day}@${s.position}`,
    threadId: s.threadId,
    from: email(s.from),
    to: [email(s.to)],
    cc: [],
    subject: s.subject,
    bodyText: s.bodyText,
    sentAt: sentAt(s.day, s.position),
    payload: { eventType: s.eventType, sourceActorId: s.from, targetActorIds: [s.to], day: s.day, ...s.extra },
  };
}

/** Records per day: busy weekdays, quiet weekends, then evened out to the exact total. */
function daySizes(random: () => number): number[] {
  const sizes = Array.from({ length: DAYS }, (_, index) => (index % 7 >= 5 ? MIN_PER_DAY + Math.floor(random() * 5) : 16 + Math.floor(random() * 14)));
  let missing = TOTAL_RECORDS - sizes.reduce((sum, size) => sum + size, 0);
  for (let step = 0; missing !== 0; step++) {
    const index = (step * 37) % DAYS;
    const size = sizes[index] ?? 0;
    const next = size + Math.sign(missing);
    if (next >= MIN_PER_DAY && next <= MAX_PER_DAY && next >= minimumSize(index + 1)) {
      sizes[index] = next;
      missing -= Math.sign(missing);
    }
  }
  return sizes;
}

// A day must hold its fixed records: day 1's eight, and every scenario record's position.
function minimumSize(day: number): number {
  const positions = scenarios.filter((s) => s.day === day).map((s) => s.position + 1);
  return Math.max(day === 1 ? day1.messages.length : 0, ...positions);
}

/**
 * Chooses the next item of a fixed mix so that, at every point, each kind has been used in
 * close proportion to its total (the kind furthest behind its share goes next). Only allowed
 * kinds with something left are chosen, so the totals come out exact.
 */
class Mix<K extends string> {
  private readonly used: Record<string, number> = {};
  private readonly kinds: K[];
  private readonly total: number;
  private taken = 0;

  constructor(private readonly totals: Record<K, number>) {
    this.kinds = Object.keys(totals) as K[];
    this.total = Object.values<number>(totals).reduce((sum, n) => sum + n, 0);
  }

  next(allowed: (kind: K) => boolean): K {
    this.taken += 1;
    let best: K | null = null;
    let bestLag = -Infinity;
    for (const kind of this.kinds) {
      const used = this.used[kind] ?? 0;
      if (used >= this.totals[kind] || !allowed(kind)) continue;
      const lag = (this.totals[kind] * this.taken) / this.total - used;
      if (lag > bestLag) {
        best = kind;
        bestLag = lag;
      }
    }
    if (best === null) throw new Error('sample mailbox: no record kind fits');
    this.used[best] = (this.used[best] ?? 0) + 1;
    return best;
  }
}

interface OpenThread {
  from: string;
  to: string;
  id: string;
}

function generate(): SourceMessage[] {
  const random = seededRandom(SEED);
  const sizes = daySizes(random);
  const fixed = day1.messages as SourceMessage[];

  // What the fixed records (day 1's eight and the scenarios) use up of the totals.
  const typeTotals = { ...TYPE_TOTALS };
  for (const eventType of [...fixed.map((r) => r.payload.eventType), ...scenarios.map((s) => s.eventType)]) {
    if (typeof eventType === 'string' && eventType in typeTotals) typeTotals[eventType as OrdinaryType] -= 1;
  }
  const fixedThreads = new Set(fixed.filter((r) => !('inReplyTo' in r.payload)).map((r) => r.threadId));
  const scenarioThreads = scenarios.filter((s) => s.threadId !== DROPPED_DELIVERABLE_THREAD).length;
  const starters = typeTotals['message.sent'] + typeTotals['commitment.made'];
  const newThreads = STARTED_THREADS - fixedThreads.size - scenarioThreads;
  const types = new Mix<OrdinaryType>(typeTotals);
  const threads = new Mix<'new' | 'same'>({ new: newThreads, same: starters - newThreads });

  const records: SourceMessage[] = [];
  let commitments = 0;
  for (let day = 1; day <= DAYS; day++) {
    const size = sizes[day - 1] ?? 0;
    const todays = scenarios.filter((s) => s.day === day);
    const reserved = new Set(todays.map((s) => s.threadId));
    // The day's ordinary conversations, which replies and follow-ups may join.
    const open: OpenThread[] = [];
    const openIds = new Set<string>();
    const opened = (thread: OpenThread) => {
      open.push(thread);
      openIds.add(thread.id);
    };
    const dayPairs = pairs.map(([from, to]) => ({ from, to, id: threadOf(from, to, day) }));
    if (day === 1) {
      for (const record of fixed) {
        records.push(record);
        const from = String(record.payload.sourceActorId);
        const to = String((record.payload.targetActorIds as string[])[0]);
        if (!('inReplyTo' in record.payload) && !openIds.has(record.threadId)) opened({ from, to, id: record.threadId });
      }
    }
    for (let position = day === 1 ? fixed.length : 0; position < size; position++) {
      const special = todays.find((s) => s.position === position);
      if (special) {
        records.push(scenarioRecord(special));
        continue;
      }
      const eventType = types.next((kind) => kind !== 'message.replied' || open.length > 0);
      // A reply goes back along a conversation of the day; a first message starts a new one
      // or adds to one between the same two people.
      let thread: OpenThread;
      let reply = false;
      const payload: Record<string, unknown> = {};
      if (eventType === 'message.replied') {
        thread = pick(random, open);
        reply = true;
      } else {
        const unused = dayPairs.filter((pair) => !reserved.has(pair.id) && !openIds.has(pair.id));
        const kind = threads.next((k) => (k === 'same' ? open.length > 0 : unused.length > 0));
        if (kind === 'same') {
          thread = pick(random, open);
        } else {
          thread = pick(random, unused);
          opened(thread);
        }
      }
      const from = reply ? thread.to : thread.from;
      const to = reply ? thread.from : thread.to;
      const threadId = thread.id;
      let subject: string;
      let content: string;
      if (eventType === 'message.sent') {
        subject = SENT_SUBJECT;
        content = `[message] ${SENT_SUBJECT}`;
        payload.commitmentSignal = false;
      } else if (eventType === 'commitment.made') {
        subject = 'Commitment';
        content = COMMITMENT_CONTENTS[commitments++ % COMMITMENT_CONTENTS.length] ?? '';
        payload.commitmentSignal = true;
      } else {
        subject = 'Email';
        content = '[reply]';
        payload.inReplyTo = threadId;
      }
      records.push({
        id: `${from}@day${day}@${position}`,
        threadId,
        from: email(from),
        to: [email(to)],
        cc: [],
        subject,
        bodyText: content,
        sentAt: sentAt(day, position),
        payload: { eventType, sourceActorId: from, targetActorIds: [to], day, content, ...payload },
      });
    }
  }
  return records;
}

let cached: readonly SourceMessage[] | null = null;

/** The sample mailbox's records, sorted by day and position (generated once per page). */
export function sampleMailbox(): readonly SourceMessage[] {
  cached ??= Object.freeze(generate());
  return cached;
}

/** Generates the list afresh (the benchmark times this). */
export function generateSampleMailbox(): SourceMessage[] {
  return generate();
}
