// Set-up progress kept in the key-value store: which steps are done, the data entered at each,
// the tenant run-book and the one-time reveal.

import { isCalendarDay, localDay } from '../calendar/calendar_day';
import { isUnreadableValue, type KvStore } from '../platform/kv_store';
import { INGESTION_KEY } from './tenant_records';
import { isOnboardingStepKey, onboardingSteps, type OnboardingStepKey } from './onboarding_steps';

export type StepProgress = 'done' | 'pending';
export type Progress = Record<OnboardingStepKey, StepProgress>;
export type CurrentStep = OnboardingStepKey | 'ready';

export interface OnboardingState {
  revealed: boolean;
  /** The local day of the reveal (YYYY-MM-DD), or null when none is recorded. */
  revealedOn: string | null;
  currentStep: CurrentStep;
  steps: Progress;
}

export type RevealResult = { ok: true } | { ok: false; reason: 'ai_not_configured' };

const progressKey = (step: OnboardingStepKey) => ['onboarding', 'progress', step];
const stepDataKey = (step: OnboardingStepKey) => ['onboarding', 'step', step];
const REVEALED_KEY = ['onboarding', 'revealed'];
const REVEALED_ON_KEY = ['onboarding', 'revealed_on'];
const RUNBOOK_KEY = ['tenant', 'runbook'];

/** The first step not done, in table order, or "ready" when all six are. */
export function firstIncompleteStep(steps: Partial<Record<OnboardingStepKey, StepProgress>>): CurrentStep {
  return onboardingSteps.find((step) => steps[step.key] !== 'done')?.key ?? 'ready';
}

function validated(step: unknown): OnboardingStepKey {
  if (!isOnboardingStepKey(step)) throw new Error(`unknown onboarding step: ${String(step)}`);
  return step;
}

export class OnboardingModel {
  constructor(private readonly store: KvStore) {}

  // A stored value that no longer parses reads as absent: it must not block every start.
  private async read(key: string[]): Promise<unknown> {
    try {
      return await this.store.get(key);
    } catch (failure) {
      if (isUnreadableValue(failure)) return null;
      throw failure;
    }
  }

  async readProgress(): Promise<Progress> {
    const values = await Promise.all(onboardingSteps.map((step) => this.read(progressKey(step.key))));
    const progress = {} as Progress;
    onboardingSteps.forEach((step, index) => {
      progress[step.key] = values[index] === 'done' ? 'done' : 'pending';
    });
    return progress;
  }

  async getState(): Promise<OnboardingState> {
    const [steps, revealed, revealedOn] = await Promise.all([this.readProgress(), this.isRevealed(), this.read(REVEALED_ON_KEY)]);
    return { revealed, revealedOn: revealed && isCalendarDay(revealedOn) ? revealedOn : null, currentStep: firstIncompleteStep(steps), steps };
  }

  async markStepComplete(step: OnboardingStepKey): Promise<void> {
    await this.store.set(progressKey(validated(step)), 'done');
  }

  async setStepData(step: OnboardingStepKey, data: unknown): Promise<void> {
    await this.store.set(stepDataKey(validated(step)), data);
  }

  async getStepData<T = unknown>(step: OnboardingStepKey): Promise<T | null> {
    return this.store.get<T>(stepDataKey(validated(step)));
  }

  /** The mail source the last ingestion read ("gmail", the sample mailbox's id), or null. */
  async mailSource(): Promise<string | null> {
    const ingestion = await this.read([...INGESTION_KEY]);
    const source = typeof ingestion === 'object' && ingestion !== null ? (ingestion as { source?: unknown }).source : undefined;
    return typeof source === 'string' && source !== '' ? source : null;
  }

  async setTenantRunbook(text: string): Promise<void> {
    await this.store.set(RUNBOOK_KEY, text);
  }

  /** Marks the workspace revealed on `day` (the local day by default). */
  async markRevealed(day: string = localDay()): Promise<void> {
    await this.store.set(REVEALED_KEY, true);
    await this.recordRevealDay(day);
  }

  /** Records the day of the reveal; a profile revealed before days were kept gets one this way. */
  async recordRevealDay(day: string): Promise<void> {
    await this.store.set(REVEALED_ON_KEY, day);
  }

  async isRevealed(): Promise<boolean> {
    return (await this.read(REVEALED_KEY)) === true;
  }

  /** Reveals the workspace, but only once the AI step is done for real (a deferral is not). */
  async reveal(day: string = localDay()): Promise<RevealResult> {
    const ai = await this.read(progressKey('ai'));
    if (ai !== 'done') return { ok: false, reason: 'ai_not_configured' };
    await this.markRevealed(day);
    return { ok: true };
  }
}
