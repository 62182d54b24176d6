import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import App from './App.vue';
import { failedNavigation } from './onboarding/navigation_failure';
import { OnboardingModel } from './onboarding/onboarding_model';
import { setOnboardingModel } from './onboarding/onboarding_store';
import { useAnnouncer } from './composables/use_announcer';
import { MemoryKvStore } from './platform/memory_kv_store';
import { createAppRouter } from './router';
import './test_support/route_chunks';

let unmount: (() => void) | undefined;
let kv: MemoryKvStore;
beforeEach(() => {
  kv = new MemoryKvStore();
  setOnboardingModel(new OnboardingModel(kv));
  failedNavigation.value = null;
});
afterEach(() => {
  unmount?.();
  unmount = undefined;
  setOnboardingModel(null);
});

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// Starts the app at `path`; null lets the router's installation run the first navigation
// (to "/"), as at start-up.
async function start(path: string | null, options: { signedIn?: boolean; nudge?: () => void; today?: string } = {}) {
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createAppRouter({
    history: createMemoryHistory(),
    signedIn: () => options.signedIn ?? false,
    nudge: options.nudge ?? (() => {}),
    ...(options.today !== undefined && { today: () => options.today! }),
  });
  if (path !== null) await router.push(path);
  const wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body });
  unmount = () => wrapper.unmount();
  await flushPromises();
  return { wrapper, router };
}

describe('App on a fresh install', () => {
  it.each(['/', '/review', '/projects', '/cap/people', '/setup/ready?x=1#y', '/register', '/briefing', '/no/such/page'])(
    '%s lands on /welcome, followed by the live regions',
    async (path) => {
      const { wrapper, router } = await start(path);
      expect(router.currentRoute.value.path).toBe('/welcome');
      const main = wrapper.get('main#main').element;
      expect(wrapper.get('[aria-current="step"]').text()).toContain('Welcome');
      const regions = wrapper.findAll('[aria-live]');
      expect(regions.map((region) => region.attributes('role'))).toEqual(['status', 'alert']);
      for (const region of regions) {
        expect(main.compareDocumentPosition(region.element) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
        expect(main.contains(region.element)).toBe(false);
      }
    },
  );

  it('always reaches /login', async () => {
    const { router, wrapper } = await start('/login');
    expect(router.currentRoute.value.path).toBe('/login');
    expect(wrapper.find('[data-screen="sign-in"]').exists()).toBe(true);
  });

  it('gives keyboard focus to the main area after a navigation', async () => {
    await kv.set(['onboarding', 'progress', 'welcome'], 'done');
    const { router } = await start('/welcome');
    (document.activeElement as HTMLElement | null)?.blur();
    await router.push('/register');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/register');
    expect(document.activeElement?.id).toBe('main');
  });

  it('nudges the claims refresh before every navigation and reads progress once', async () => {
    const nudge = vi.fn();
    const getState = vi.spyOn(OnboardingModel.prototype, 'getState');
    const { router } = await start('/', { nudge });
    await router.push('/login');
    await router.push('/welcome');
    // "/" was redirected to "/welcome": that is a navigation of its own.
    expect(nudge).toHaveBeenCalledTimes(4);
    expect(getState).toHaveBeenCalledTimes(1);
  });
});

describe('App after the reveal', () => {
  beforeEach(async () => {
    for (const step of ['welcome', 'register', 'identity', 'ai', 'sources', 'build']) await kv.set(['onboarding', 'progress', step], 'done');
    await kv.set(['onboarding', 'revealed'], true);
  });

  it.each([
    { signedIn: true, path: '/review', to: '/review' },
    { signedIn: true, path: '/setup/identity', to: '/' },
    { signedIn: false, path: '/', to: '/login' },
  ])('signed in $signedIn: $path → $to', async ({ signedIn, path, to }) => {
    const { router } = await start(path, { signedIn });
    expect(router.currentRoute.value.path).toBe(to);
  });
});

describe('the landing after the reveal', () => {
  beforeEach(async () => {
    for (const step of ['welcome', 'register', 'identity', 'ai', 'sources', 'build']) await kv.set(['onboarding', 'progress', step], 'done');
    await kv.set(['onboarding', 'revealed'], true);
  });

  // Each case: the recorded reveal day (undefined: none recorded), where the app starts,
  // today's day, and where the start lands.
  it.each([
    { revealedOn: '2024-03-31', path: null, today: '2024-04-01', to: '/briefing' },
    { revealedOn: '2023-12-31', path: '/', today: '2024-01-01', to: '/briefing' },
    { revealedOn: '2024-04-01', path: null, today: '2024-04-01', to: '/' },
    { revealedOn: '2024-03-31', path: '/review', today: '2024-04-01', to: '/review' },
    { revealedOn: '2024-03-31', path: '/projects', today: '2024-04-01', to: '/projects' },
    { revealedOn: 'yesterday', path: null, today: '2024-04-01', to: '/' },
    { revealedOn: undefined, path: null, today: '2024-04-01', to: '/' },
  ])('revealed on $revealedOn, started at $path on $today → $to', async ({ revealedOn, path, today, to }) => {
    if (revealedOn !== undefined) await kv.set(['onboarding', 'revealed_on'], revealedOn);
    const { router } = await start(path, { signedIn: true, today });
    expect(router.currentRoute.value.path).toBe(to);
  });

  it('lands on the briefing only at the start: going home later shows the home screen', async () => {
    await kv.set(['onboarding', 'revealed_on'], '2024-03-31');
    const { router } = await start(null, { signedIn: true, today: '2024-04-01' });
    expect(router.currentRoute.value.path).toBe('/briefing');
    await router.push('/');
    expect(router.currentRoute.value.path).toBe('/');
  });

  it('a workspace revealed before the day was kept gets today as its day, so it lands on the briefing from tomorrow', async () => {
    await start(null, { signedIn: true });
    await flushPromises();
    const recorded = await kv.get<string>(['onboarding', 'revealed_on']);
    expect(recorded).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    unmount?.();
    const { router } = await start(null, { signedIn: true, today: '9999-12-31' });
    expect(router.currentRoute.value.path).toBe('/briefing');
  });
});

describe('App when the progress cannot be read', () => {
  it('shows an error screen with a focused "Try again" that runs the navigation again', async () => {
    const getState = vi
      .spyOn(OnboardingModel.prototype, 'getState')
      .mockRejectedValueOnce(Object.assign(new Error('sql: not_ready: database not available'), { code: 'store' }));
    const { wrapper, router } = await start(null);
    const screen = wrapper.get('[data-screen="load-failed"]');
    expect(screen.get('h1').text()).toBe("Orvex couldn't read its saved set-up progress.");
    const retry = screen.get('button');
    expect(retry.text()).toBe('Try again');
    expect(document.activeElement).toBe(retry.element);
    await frame();
    expect(useAnnouncer().regions.assertive).toBe("Orvex couldn't read its saved set-up progress.");

    await retry.trigger('click');
    await flushPromises();
    expect(getState).toHaveBeenCalledTimes(2);
    expect(wrapper.find('[data-screen="load-failed"]').exists()).toBe(false);
    expect(router.currentRoute.value.path).toBe('/welcome');
    expect(document.activeElement?.id).toBe('main');
  });
});
