// The application's router: browser-style paths, the route guard before every navigation,
// focus on the screen's main area after it.

import { nextTick, type Component } from 'vue';
import { createRouter, createWebHistory, type RouteRecordRaw, type Router, type RouterHistory } from 'vue-router';
import { cachedClaims } from './account/claims';
import { nudgeClaimsRefresh } from './account/claims_refresh';
import AiStep from './onboarding/AiStep.vue';
import IdentityStep from './onboarding/IdentityStep.vue';
import PendingScreen from './onboarding/PendingScreen.vue';
import RegisterStep from './onboarding/RegisterStep.vue';
import SignIn from './onboarding/SignIn.vue';
import StepPlaceholder from './onboarding/StepPlaceholder.vue';
import WelcomeStep from './onboarding/WelcomeStep.vue';
import BuildStep from './onboarding/construction/BuildStep.vue';
import RevealStep from './onboarding/construction/RevealStep.vue';
import SourcesStep from './onboarding/sources/SourcesStep.vue';
import { failedNavigation } from './onboarding/navigation_failure';
import { useOnboardingStore } from './onboarding/onboarding_store';
import { onboardingSteps, type OnboardingStepKey } from './onboarding/onboarding_steps';
import { LOGIN_PATH, READY_PATH, resolveOnboardingRoute } from './onboarding/route_guard';
import SettingsView from './workspace/SettingsView.vue';

const stepScreens: Partial<Record<OnboardingStepKey, Component>> = {
  welcome: WelcomeStep,
  register: RegisterStep,
  identity: IdentityStep,
  ai: AiStep,
  sources: SourcesStep,
  build: BuildStep,
};

// Screens still to come stand in as calm placeholders; there is no catch-all route.
const routes: RouteRecordRaw[] = [
  ...onboardingSteps.map((step): RouteRecordRaw => {
    const screen = stepScreens[step.key];
    return screen ? { path: step.path, component: screen } : { path: step.path, component: StepPlaceholder, props: { stepKey: step.key } };
  }),
  { path: READY_PATH, component: RevealStep },
  { path: LOGIN_PATH, component: SignIn, props: { standalone: true } },
  { path: '/cap/:route', component: PendingScreen, props: (to) => ({ title: String(to.params.route), screen: 'capability' }) },
  { path: '/', component: PendingScreen, props: { title: 'Projects', screen: 'projects' } },
  { path: '/projects', component: PendingScreen, props: { title: 'Projects', screen: 'projects' } },
  { path: '/review', component: PendingScreen, props: { title: 'Review', screen: 'review' } },
  { path: '/settings', component: SettingsView },
];

export interface RouterOptions {
  history?: RouterHistory;
  /** Whether an account is signed in (read without a network call). */
  signedIn?: () => boolean;
  /** Asks for a claims refresh without waiting for it. */
  nudge?: () => void;
}

export function createAppRouter(options: RouterOptions = {}): Router {
  const signedIn = options.signedIn ?? (() => cachedClaims() !== null);
  const nudge = options.nudge ?? (() => nudgeClaimsRefresh());
  const router = createRouter({ history: options.history ?? createWebHistory(), routes });

  router.beforeEach(async (to) => {
    nudge();
    const onboarding = useOnboardingStore();
    if (!onboarding.loaded) {
      try {
        await onboarding.load();
      } catch {
        // `loaded` stays false, so the retry from the error screen loads again.
        failedNavigation.value = to.fullPath;
        return false;
      }
    }
    const allowed = resolveOnboardingRoute({ steps: onboarding.steps, revealed: onboarding.revealed }, signedIn(), to.path);
    return allowed === to.path ? true : allowed;
  });

  // After each navigation, once the screen has rendered, keyboard focus goes to its main area.
  router.afterEach(async (_to, _from, failure) => {
    if (failure) return;
    failedNavigation.value = null;
    await nextTick();
    document.getElementById('main')?.focus({ preventScroll: true });
  });

  return router;
}
