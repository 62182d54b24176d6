// Starts the whole front end for a screen test: the real router and route guard, the
// onboarding store over an in-memory key-value store, the root with its live regions.

import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, type Router } from 'vue-router';
import App from '../App.vue';
import { OnboardingModel } from '../onboarding/onboarding_model';
import { setOnboardingModel } from '../onboarding/onboarding_store';
import type { OnboardingStepKey } from '../onboarding/onboarding_steps';
import { MemoryKvStore } from '../platform/memory_kv_store';
import { createAppRouter } from '../router';
import './route_chunks';

export interface MountedApp {
  wrapper: VueWrapper;
  router: Router;
  kv: MemoryKvStore;
  unmount(): void;
}

/** A store in which earlier sessions completed `steps`. */
export async function storeWith(steps: OnboardingStepKey[]): Promise<MemoryKvStore> {
  const kv = new MemoryKvStore();
  for (const step of steps) await kv.set(['onboarding', 'progress', step], 'done');
  return kv;
}

export async function mountApp(path: string, options: { kv?: MemoryKvStore; signedIn?: boolean } = {}): Promise<MountedApp> {
  const kv = options.kv ?? new MemoryKvStore();
  setOnboardingModel(new OnboardingModel(kv));
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createAppRouter({ history: createMemoryHistory(), signedIn: () => options.signedIn ?? false, nudge: () => {} });
  await router.push(path);
  const wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body });
  await flushPromises();
  return {
    wrapper,
    router,
    kv,
    unmount() {
      wrapper.unmount();
      setOnboardingModel(null);
    },
  };
}

/** Waits for the announcer's next frame, after which its regions hold the new text. */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

/** A promise with its settle functions, to hold an operation open. */
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
