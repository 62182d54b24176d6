// The application's router: browser-style paths, the route guard before every navigation,
// focus on the screen's main area after it.

import { nextTick, type Component } from 'vue';
import { createRouter, createWebHistory, START_LOCATION, type RouteComponent, type RouteRecordRaw, type Router, type RouterHistory } from 'vue-router';
import { cachedClaims } from './account/claims';
import { nudgeClaimsRefresh } from './account/claims_refresh';
import WelcomeStep from './onboarding/WelcomeStep.vue';
import { failedNavigation } from './onboarding/navigation_failure';
import { useOnboardingStore } from './onboarding/onboarding_store';
import { onboardingSteps, type OnboardingStepKey } from './onboarding/onboarding_steps';
import { localDay } from './calendar/calendar_day';
import { LOGIN_PATH, READY_PATH, resolveOnboardingRoute, startLanding } from './onboarding/route_guard';
import { PLACEHOLDER_KEYS } from './workspace/navigation';

// The first screen a fresh profile shows (welcome) is part of the entry script; every other
// screen comes from one of two route chunks, each loaded the first time one of its screens
// is navigated to. The navigation waits for the chunk, so the screen before stays in place
// meanwhile (the embedded chunks load in milliseconds) and no empty window shows.
const setup = () => import('./setup_screens');
const workspace = () => import('./workspace_screens');

type Lazy = () => Promise<RouteComponent>;
function fromChunk<T>(load: () => Promise<T>, pick: (screens: T) => Component): Lazy {
  return () => load().then(pick);
}

const RegisterStep = fromChunk(setup, (s) => s.RegisterStep);
const IdentityStep = fromChunk(setup, (s) => s.IdentityStep);
const AiStep = fromChunk(setup, (s) => s.AiStep);
const SourcesStep = fromChunk(setup, (s) => s.SourcesStep);
const BuildStep = fromChunk(setup, (s) => s.BuildStep);
const RevealStep = fromChunk(setup, (s) => s.RevealStep);
const SignIn = fromChunk(setup, (s) => s.SignIn);
const StepPlaceholder = fromChunk(setup, (s) => s.StepPlaceholder);
const CapabilityView = fromChunk(workspace, (s) => s.CapabilityView);
const PlaceholderView = fromChunk(workspace, (s) => s.PlaceholderView);
const ProjectsView = fromChunk(workspace, (s) => s.ProjectsView);
const ReviewView = fromChunk(workspace, (s) => s.ReviewView);
const SettingsView = fromChunk(workspace, (s) => s.SettingsView);
const BriefingView = fromChunk(workspace, (s) => s.BriefingView);
const CommitmentsView = fromChunk(workspace, (s) => s.CommitmentsView);

const stepScreens: Partial<Record<OnboardingStepKey, Component | Lazy>> = {
  welcome: WelcomeStep,
  register: RegisterStep,
  identity: IdentityStep,
  ai: AiStep,
  sources: SourcesStep,
  build: BuildStep,
};

// Set-up steps still to come stand in as calm placeholders. After the reveal, the workspace
// paths without a screen, and any address that names nothing, show a placeholder inside the
// workspace frame (the route guard keeps them out of reach before the reveal): the window has
// no browser chrome, so a blank page would leave only Quit.
const routes: RouteRecordRaw[] = [
  ...onboardingSteps.map((step): RouteRecordRaw => {
    const screen = stepScreens[step.key];
    return screen ? { path: step.path, component: screen } : { path: step.path, component: StepPlaceholder, props: { stepKey: step.key } };
  }),
  { path: READY_PATH, component: RevealStep },
  { path: LOGIN_PATH, component: SignIn, props: { standalone: true } },
  // The commitments have a screen of their own; the generic list of them leads there.
  { path: '/cap/commitments', redirect: '/commitments' },
  { path: '/cap/:route', component: CapabilityView, props: (to) => ({ route: String(to.params.route) }) },
  { path: '/', component: ProjectsView },
  { path: '/projects', component: ProjectsView },
  { path: '/review', component: ReviewView },
  { path: '/settings', component: SettingsView },
  { path: '/briefing', component: BriefingView },
  { path: '/commitments', component: CommitmentsView },
  ...PLACEHOLDER_KEYS.map((key): RouteRecordRaw => ({ path: `/${key}`, component: PlaceholderView })),
  { path: '/:unknown(.*)*', component: PlaceholderView },
];

export interface RouterOptions {
  history?: RouterHistory;
  /** Whether an account is signed in (read without a network call). */
  signedIn?: () => boolean;
  /** Asks for a claims refresh without waiting for it. */
  nudge?: () => void;
  /** Today's local calendar day (YYYY-MM-DD). */
  today?: () => string;
}

export function createAppRouter(options: RouterOptions = {}): Router {
  const signedIn = options.signedIn ?? (() => cachedClaims() !== null);
  const nudge = options.nudge ?? (() => nudgeClaimsRefresh());
  const today = options.today ?? (() => localDay());
  const router = createRouter({ history: options.history ?? createWebHistory(), routes });

  router.beforeEach(async (to, from) => {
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
    if (allowed !== to.path) return allowed;
    // The app's first navigation to the home screen, after the day of the reveal, opens the
    // briefing; an address asked for by name (a notification's "/briefing", a reload of a
    // screen) is kept.
    if (from === START_LOCATION && to.path === '/' && onboarding.revealed) return startLanding(onboarding.revealedOn, today()) ?? true;
    return true;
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
