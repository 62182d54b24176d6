// What the runtime needs of the identity step's answers to rank the briefing: the schedule,
// the working hours and the enabled "Needs me today" rules in their priority order, and the
// day the briefing takes as today when the mail has fixed dates (the sample mailbox's).

import { catalogueFrom } from '../runtime/action_catalogue';
import type { RuntimeClient } from '../runtime/runtime_client';
import { BRIEFING_DAYS, identityDefaults, needsMeRuleCatalog, type IdentityFormValues } from '../onboarding/identity_preferences';

export const SET_BRIEFING_PREFERENCES = 'set-briefing-preferences';

/** The sample mailbox's source id (its own module generates the whole mailbox when loaded). */
export const SAMPLE_MAILBOX_SOURCE = 'divuride';
/** The day the sample mailbox's mail makes "today". */
export const SAMPLE_MAILBOX_TODAY = '2024-04-01';

/** The action's payload; every member is a string, as the action takes them. */
export interface BriefingPreferences {
  days: string;
  time: string;
  work_start: string;
  work_end: string;
  /** The enabled rule ids, comma-separated, in priority order. */
  rules: string;
  as_of: string;
}

const CLOCK = /^([01]\d|2[0-3]):[0-5]\d$/;

function members(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/**
 * The payload for the stored identity answers (the defaults for anything missing or
 * malformed) and the connected mail source (null when none is recorded).
 */
export function briefingPreferences(identity: unknown, source: string | null): BriefingPreferences {
  const answers = members(identity);
  const defaults = identityDefaults();
  const clock = (name: 'briefing_time' | 'work_start' | 'work_end') => {
    const value = answers[name];
    return typeof value === 'string' && CLOCK.test(value) ? value : defaults[name];
  };
  const days = answers.briefing_days;
  const enabled = (field: keyof IdentityFormValues) => (typeof answers[field] === 'boolean' ? answers[field] : defaults[field]) === true;
  return {
    days: typeof days === 'string' && (BRIEFING_DAYS as readonly string[]).includes(days) ? days : defaults.briefing_days,
    time: clock('briefing_time'),
    work_start: clock('work_start'),
    work_end: clock('work_end'),
    rules: needsMeRuleCatalog
      .filter((rule) => enabled(rule.field))
      .map((rule) => rule.rule)
      .join(','),
    as_of: source === SAMPLE_MAILBOX_SOURCE ? SAMPLE_MAILBOX_TODAY : '',
  };
}

export type SendOutcome = 'taken' | 'not-offered' | 'failed';

/**
 * Tells the runtime the preferences when its catalogue offers the action. A runtime that
 * cannot answer, lacks the action or refuses keeps the ones it had.
 */
export async function sendBriefingPreferences(client: RuntimeClient, preferences: BriefingPreferences): Promise<SendOutcome> {
  try {
    const catalogue = catalogueFrom(await client.actions());
    if (!catalogue.operations.some((operation) => operation.name === SET_BRIEFING_PREFERENCES)) return 'not-offered';
    const answer = await client.act(SET_BRIEFING_PREFERENCES, { ...preferences });
    return answer.status === 'ok' ? 'taken' : 'failed';
  } catch {
    return 'failed';
  }
}
