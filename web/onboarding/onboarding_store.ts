// The app-wide onboarding store: progress as the screens and the route guard see it.

import { defineStore } from 'pinia';
import { ref } from 'vue';
import { localDay } from '../calendar/calendar_day';
import { platform } from '../platform/index';
import { OnboardingModel, type CurrentStep, type OnboardingState, type Progress } from './onboarding_model';
import { isOnboardingStepKey, type OnboardingStepKey } from './onboarding_steps';

export class RevealBlockedError extends Error {
  override readonly name = 'RevealBlockedError';
  readonly redirectTo = '/setup/ai';

  constructor() {
    super('onboarding reveal blocked: AI service not configured');
  }
}

let model: OnboardingModel | null = null;

/** The model the store works on; by default over the platform's store. */
export function onboardingModel(): OnboardingModel {
  model ??= new OnboardingModel(platform.store);
  return model;
}

/** Replaces the model (tests run the store over their own key-value store). */
export function setOnboardingModel(replacement: OnboardingModel | null): void {
  model = replacement;
  earlyRead = null;
}

// The progress read that start-up begins before the application mounts, so that its round
// trips to the host overlap the mount instead of following it. The first `load` takes it.
let earlyRead: Promise<OnboardingState> | null = null;

/** Starts reading the progress now, for the store's first `load`. */
export function readProgressEarly(): void {
  const reading = onboardingModel().getState();
  reading.catch(() => undefined); // the first load meets a failure and reports it
  earlyRead = reading;
}

export const useOnboardingStore = defineStore('onboarding', () => {
  const steps = ref<Partial<Progress>>({});
  const revealed = ref(false);
  /** The local day of the reveal, once revealed. */
  const revealedOn = ref<string | null>(null);
  const currentStep = ref<CurrentStep>('welcome');
  const loaded = ref(false);
  // Deferrals live for this page's life only.
  const deferredSteps = ref(new Set<OnboardingStepKey>());
  const identityData = ref<unknown>(null);

  async function load(): Promise<void> {
    const reading = earlyRead ?? onboardingModel().getState();
    earlyRead = null;
    const state = await reading;
    const merged: Partial<Progress> = { ...state.steps };
    for (const key of deferredSteps.value) merged[key] = 'done';
    steps.value = merged;
    revealed.value = state.revealed;
    revealedOn.value = state.revealedOn ?? null;
    // A workspace revealed before the day was kept counts from today: it lands on the
    // briefing from tomorrow, as the reveal promised.
    if (state.revealed && revealedOn.value === null) {
      revealedOn.value = localDay();
      onboardingModel()
        .recordRevealDay(revealedOn.value)
        .catch(() => undefined);
    }
    currentStep.value = state.currentStep;
    loaded.value = true;
  }

  async function recordStep(step: string, data: unknown, complete: boolean): Promise<OnboardingState> {
    if (!isOnboardingStepKey(step)) throw new Error(`unknown step: ${step}`);
    const current = onboardingModel();
    if (data !== undefined) await current.setStepData(step, data);
    if (complete) await current.markStepComplete(step);
    return current.getState();
  }

  async function reveal(): Promise<void> {
    const result = await onboardingModel().reveal();
    if (!result.ok) throw new RevealBlockedError();
    await load();
  }

  async function advance(step: OnboardingStepKey | 'ready', data?: unknown): Promise<void> {
    if (step === 'ready') {
      await reveal();
      return;
    }
    if (step === 'identity') identityData.value = data ?? null;
    await recordStep(step, data, true);
    await load();
  }

  async function deferAi(): Promise<void> {
    await recordStep('ai', undefined, false);
    deferredSteps.value.add('ai');
    await load();
  }

  return { steps, revealed, revealedOn, currentStep, loaded, deferredSteps, identityData, load, advance, deferAi, reveal };
});
