// The four things the user can do to a commitment, each through the runtime's own action:
// done, not a commitment, snooze until a day, correct the due day. One runs at a time; a
// success is announced and the view read again (the commitment moves or leaves); a refusal
// answers the runtime's own words for the screen to show.

import { ref, type Ref } from 'vue';
import { isCalendarDay, longDay } from '../calendar/calendar_day';
import { useRuntimeStore } from '../runtime/runtime_store';
import { useAnnouncer } from './use_announcer';

export type CommitmentAction = 'complete' | 'dismiss' | 'snooze' | 'correct';

export const COMMITMENT_OPERATIONS: Readonly<Record<CommitmentAction, string>> = {
  complete: 'complete-commitment',
  dismiss: 'dismiss-commitment',
  snooze: 'snooze-commitment',
  correct: 'correct-commitment-due',
};

export const COMMITMENT_TEXTS = {
  needsDay: 'Enter a day written YYYY-MM-DD.',
  failed: 'The action failed. Try again.',
  refused: 'The knowledge layer refused the change.',
} as const;

/** What the announcer says once the runtime took the action. */
export function successText(action: CommitmentAction, what: string, day = ''): string {
  const subject = what === '' ? 'The commitment' : `“${what}”`;
  switch (action) {
    case 'complete':
      return `${subject} is marked done.`;
    case 'dismiss':
      return `${subject} is marked as not a commitment.`;
    case 'snooze':
      return `${subject} is snoozed until ${longDay(day)}.`;
    case 'correct':
      return `${subject} is now due ${longDay(day)}.`;
  }
}

export interface CommitmentRequest {
  action: CommitmentAction;
  ref: string;
  /** The commitment's wording, for the announcement. */
  what: string;
  /** The day for a snooze or a correction. */
  day?: string;
}

export interface CommitmentOutcome {
  ok: boolean;
  /** The text to show when not ok ("" when the request was ignored as another ran). */
  error: string;
}

export interface CommitmentActions {
  /** The request under way, or null. */
  readonly running: Ref<CommitmentRequest | null>;
  run(request: CommitmentRequest): Promise<CommitmentOutcome>;
}

function payloadOf(request: CommitmentRequest): Record<string, string> {
  const commitment_ref = request.ref;
  if (request.action === 'snooze') return { commitment_ref, until: request.day ?? '' };
  if (request.action === 'correct') return { commitment_ref, due_date: request.day ?? '' };
  return { commitment_ref };
}

export function useCommitmentActions(): CommitmentActions {
  const runtime = useRuntimeStore();
  const { announce } = useAnnouncer();
  const running = ref<CommitmentRequest | null>(null);

  async function run(request: CommitmentRequest): Promise<CommitmentOutcome> {
    if (running.value !== null) return { ok: false, error: '' };
    const needsDay = request.action === 'snooze' || request.action === 'correct';
    if (needsDay && !isCalendarDay(request.day)) return { ok: false, error: COMMITMENT_TEXTS.needsDay };
    running.value = request;
    try {
      const answer = await runtime.act(COMMITMENT_OPERATIONS[request.action], payloadOf(request));
      if (answer.status !== 'ok') return { ok: false, error: (typeof answer.error === 'string' && answer.error) || COMMITMENT_TEXTS.refused };
      await runtime.hydrateQz();
      announce(successText(request.action, request.what, request.day));
      return { ok: true, error: '' };
    } catch {
      return { ok: false, error: COMMITMENT_TEXTS.failed };
    } finally {
      running.value = null;
    }
  }

  return { running, run };
}
