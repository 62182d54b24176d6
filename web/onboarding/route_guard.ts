// Where a navigation may go during and after set-up. Before the reveal the user may go back
// to any completed step and to the first incomplete one, never past it; after the reveal the
// set-up paths lead to the workspace, which needs a signed-in account.

import { firstIncompleteStep, type CurrentStep, type Progress } from './onboarding_model';
import { onboardingSteps } from './onboarding_steps';

export const READY_PATH = '/setup/ready';
export const LOGIN_PATH = '/login';
export const BRIEFING_PATH = '/briefing';

/** The index of a step in the table; "ready" ranks 6, anything unknown 0. */
export function stepRank(step: string): number {
  if (step === 'ready') return onboardingSteps.length;
  return Math.max(
    0,
    onboardingSteps.findIndex((entry) => entry.key === step),
  );
}

export function pathOf(step: CurrentStep): string {
  return step === 'ready' ? READY_PATH : (onboardingSteps.find((entry) => entry.key === step)?.path ?? READY_PATH);
}

/** The step an onboarding path belongs to, or null for any other path. */
function onboardingStepAt(path: string): CurrentStep | null {
  if (path === READY_PATH) return 'ready';
  return onboardingSteps.find((entry) => entry.path === path)?.key ?? null;
}

/** What the guard reads of the onboarding state; deferred steps count as done in `steps`. */
export interface GuardState {
  steps: Partial<Progress>;
  revealed: boolean;
}

/** The path of the first incomplete step. */
export function resumePath(state: Pick<GuardState, 'steps'>): string {
  return pathOf(firstIncompleteStep(state.steps));
}

/** The path a navigation to `path` is allowed to reach: `path` itself, or a redirect. */
export function resolveOnboardingRoute(state: GuardState, signedIn: boolean, path: string): string {
  if (path === LOGIN_PATH) return LOGIN_PATH;
  const step = onboardingStepAt(path);
  if (state.revealed) {
    if (!signedIn) return LOGIN_PATH;
    return step === null ? path : '/';
  }
  const first = firstIncompleteStep(state.steps);
  if (step !== null && stepRank(step) <= stepRank(first)) return path;
  return pathOf(first);
}

/**
 * Where a start of the app that opens the workspace's home lands instead: the briefing, on
 * any day after the day of the reveal (the reveal day itself keeps the home screen).
 */
export function startLanding(revealedOn: string | null, today: string): string | null {
  return revealedOn !== null && revealedOn < today ? BRIEFING_PATH : null;
}
