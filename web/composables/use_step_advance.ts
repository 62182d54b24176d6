// Finishing a set-up step: record it, then go to the step after it in the step table. The
// steps finish this way, so each one fails the same way: the screen shows a text a person can
// act on (the footer renders `failure`) and the announcer says it out loud. (The AI step
// shows its failures in its own status line and goes on to where the set-up stands.)

import { ref, type Ref } from 'vue';
import { useRouter } from 'vue-router';
import { useOnboardingStore } from '../onboarding/onboarding_store';
import { onboardingSteps, type OnboardingStepKey } from '../onboarding/onboarding_steps';
import { READY_PATH } from '../onboarding/route_guard';
import { useAnnouncer } from './use_announcer';

export const ADVANCE_FAILED = 'Couldn’t save your progress — please try again.';

/** The path after `step` in the step table; after the last step, the reveal. */
export function nextStepPath(step: OnboardingStepKey): string {
  const index = onboardingSteps.findIndex((entry) => entry.key === step);
  return onboardingSteps[index + 1]?.path ?? READY_PATH;
}

export interface StepAdvance {
  /** The failure text on screen, or empty. */
  readonly failure: Ref<string>;
  readonly nextPath: string;
  /** Records the step (with its data) and goes on; answers whether it did. */
  advance(data?: unknown): Promise<boolean>;
  /** Records the step and stays (the screen still has something to say). */
  record(data?: unknown): Promise<boolean>;
  /** Goes to the next step. */
  goOn(): Promise<void>;
  /** Shows and announces a failure of the screen's own. */
  fail(text: string): void;
  clear(): void;
}

export function useStepAdvance(step: OnboardingStepKey): StepAdvance {
  const router = useRouter();
  const onboarding = useOnboardingStore();
  const { announce } = useAnnouncer();
  const failure = ref('');
  const nextPath = nextStepPath(step);

  function fail(text: string): void {
    failure.value = text;
    announce(text, { assertive: true });
  }

  async function record(data?: unknown): Promise<boolean> {
    failure.value = '';
    try {
      await onboarding.advance(step, data);
      return true;
    } catch {
      fail(ADVANCE_FAILED);
      return false;
    }
  }

  async function goOn(): Promise<void> {
    await router.push(nextPath);
  }

  async function advance(data?: unknown): Promise<boolean> {
    if (!(await record(data))) return false;
    await goOn();
    return true;
  }

  return { failure, nextPath, advance, record, goOn, fail, clear: () => (failure.value = '') };
}
