// Start-up: the application with its store and router, mounted on #app, with links marked
// data-ext sent to the default browser. The first navigation's route guard uses the set-up
// progress read begun here; the claims refresh starts at once (so that navigation runs no
// pass of its own), but its first pass waits until the first screen is shown, and so does
// the host's start-up work the first screen does not need. Inside the host, a click on a
// desktop notification opens its route, and the briefing notifier starts once the first
// screen is shown.

import { createPinia } from 'pinia';
import { createApp } from 'vue';
import App from './App.vue';
import { startClaimsRefresh } from './account/claims_refresh';
import { getAccountSession } from './account/session_instance';
import { exposeForAutomation } from './automation_hook';
import { hostMissing, insideHost, platform } from './platform/index';
import HostMissingScreen from './ui/HostMissingScreen.vue';
import { routeExternalLinks } from './platform/external_links';
import { readProgressEarly } from './onboarding/onboarding_store';
import { createAppRouter } from './router';
import './styles/tokens.css';
import './styles/base.css';

// A production build opened outside the app shows its fatal screen and starts nothing else.
if (hostMissing) createApp(HostMissingScreen).mount('#app');
else start();

function start(): void {
  // The route guard's read of the set-up progress starts before the mount, which it would
  // otherwise wait for: the first screen depends on it.
  readProgressEarly();
  const router = createAppRouter();

  // Resolves once the first navigation has ended and its screen has had a frame to paint (or
  // half a second has passed: a window started hidden paints no frames).
  const firstScreenShown = router
    .isReady()
    .catch(() => undefined)
    .then(
      () =>
        new Promise<void>((resolve) => {
          requestAnimationFrame(() => setTimeout(resolve, 0));
          setTimeout(resolve, 500);
        }),
    );

  // The pass reads the keychain through the host (and, when signed in, asks the account
  // service): work the first screen does not need, kept off its path. The host's own such work
  // (the login item, a stale secret's clean-up) waits for the same moment, which the page API
  // passes on.
  startClaimsRefresh({ session: () => firstScreenShown.then(getAccountSession) });
  void firstScreenShown.then(() => window.dispatchEvent(new Event('orvex-first-screen')));
  const app = createApp(App);
  const pinia = createPinia();
  app.use(pinia);
  app.use(router);
  app.mount('#app');
  if (insideHost) {
    platform.onNotificationActivated((route) => void router.push(route));
    void firstScreenShown.then(async () => (await import('./briefing/start_briefing_notifier')).startBriefingNotifier(pinia));
  }
  routeExternalLinks(document, platform);
  exposeForAutomation();
}
