// What the identity step asks: the form's fields with their defaults, the "Needs me today"
// rule catalogue, and the preferences derived from the answers.

export const BRIEFING_DAYS = ['Weekdays', 'Every day', 'Weekends'] as const;

/** The identity form's values, keyed by the form fields' names. */
export interface IdentityFormValues {
  user_name: string;
  user_role: string;
  briefing_days: string;
  briefing_time: string;
  work_start: string;
  work_end: string;
  needs_broken_commitment: boolean;
  needs_blocked_project: boolean;
  needs_one_on_one_prep: boolean;
  needs_decision_needed: boolean;
  needs_new_escalation: boolean;
}

export type NeedsMeField = {
  [K in keyof IdentityFormValues]: IdentityFormValues[K] extends boolean ? K : never;
}[keyof IdentityFormValues];

export interface NeedsMeRule {
  readonly field: NeedsMeField;
  readonly rule: string;
  readonly label: string;
}

/** The "Needs me today" rules; their order is their priority. */
export const needsMeRuleCatalog: readonly NeedsMeRule[] = [
  { field: 'needs_broken_commitment', rule: 'broken_commitment', label: 'Broken commitment' },
  { field: 'needs_blocked_project', rule: 'blocked_project', label: 'Blocked project' },
  { field: 'needs_one_on_one_prep', rule: 'one_on_one_prep', label: '1:1 prep' },
  { field: 'needs_decision_needed', rule: 'decision_needed', label: 'Decision needed' },
  { field: 'needs_new_escalation', rule: 'new_escalation', label: 'New escalation' },
];

/** The form's defaults; the name comes from the account when there is one. */
export function identityDefaults(userName = ''): IdentityFormValues {
  return {
    user_name: userName,
    user_role: '',
    briefing_days: 'Weekdays',
    briefing_time: '07:30',
    work_start: '08:00',
    work_end: '18:30',
    needs_broken_commitment: true,
    needs_blocked_project: true,
    needs_one_on_one_prep: true,
    needs_decision_needed: false,
    needs_new_escalation: false,
  };
}

/**
 * The recorded preferences: the form's values plus `working_hours` (only when both ends are
 * given) and `briefing_schedule` (only when a briefing time is given).
 */
export type Preferences = Record<string, unknown> & {
  working_hours?: string;
  briefing_schedule?: string;
};

const digits = /^\d+$/;

/** "07:30" → "7:30am", "18:30" → "6:30pm", "00:05" → "12:05am"; anything else unchanged. */
export function formatClock(time: string): string {
  const parts = time.split(':');
  if (parts.length !== 2) return time;
  const [hours, minutes] = parts as [string, string];
  if (!digits.test(hours) || !digits.test(minutes)) return time;
  const h = Number(hours);
  return `${((h + 11) % 12) + 1}:${minutes.padStart(2, '0')}${h < 12 ? 'am' : 'pm'}`;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function derivePreferences(values: Record<string, unknown>): Preferences {
  const preferences: Preferences = { ...values };
  const start = text(values.work_start);
  const end = text(values.work_end);
  if (start !== '' && end !== '') preferences.working_hours = `${start}\u2013${end}`;
  const time = text(values.briefing_time);
  if (time !== '') {
    const days = text(values.briefing_days) || 'Weekdays';
    preferences.briefing_schedule = `${days} · ${formatClock(time)} local`;
  }
  return preferences;
}
