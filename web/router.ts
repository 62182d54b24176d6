// The application's router: browser-style paths, one screen per route.

import { nextTick } from 'vue';
import { createRouter, createWebHistory, type Router, type RouterHistory } from 'vue-router';
import WelcomePlaceholder from './onboarding/WelcomePlaceholder.vue';

export function createAppRouter(history: RouterHistory = createWebHistory()): Router {
  const router = createRouter({
    history,
    routes: [{ path: '/:pathMatch(.*)*', name: 'welcome', component: WelcomePlaceholder }],
  });

  // After each navigation, once the screen has rendered, keyboard focus goes to its main area.
  router.afterEach(async (_to, _from, failure) => {
    if (failure) return;
    await nextTick();
    document.getElementById('main')?.focus({ preventScroll: true });
  });

  return router;
}
