// The six set-up steps, in order. Screens, the step layout and the route guard all read this
// table; its order is the order of the set-up.

export interface OnboardingStep {
  readonly key: string;
  readonly path: string;
  readonly label: string;
}

export const onboardingSteps = [
  { key: 'welcome', path: '/welcome', label: 'Welcome' },
  { key: 'register', path: '/register', label: 'Create account' },
  { key: 'identity', path: '/setup/identity', label: 'Identity' },
  { key: 'ai', path: '/setup/ai', label: 'AI service' },
  { key: 'sources', path: '/setup/sources', label: 'Sources' },
  { key: 'build', path: '/setup/build', label: 'Construction' },
] as const satisfies readonly OnboardingStep[];

export type OnboardingStepKey = (typeof onboardingSteps)[number]['key'];

/** True for the six step keys only ("ready" is not a step key). */
export function isOnboardingStepKey(value: unknown): value is OnboardingStepKey {
  return onboardingSteps.some((step) => step.key === value);
}
