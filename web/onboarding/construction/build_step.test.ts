// The construction and reveal screens in the app (real router, route guard and onboarding
// store), over a scripted runtime and the preview platform's store, with fake timers.
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import App from '../../App.vue';
import { platform } from '../../platform/index';
import { MemoryKvStore } from '../../platform/memory_kv_store';
import { QzTransportError } from '../../runtime/qz_transport_error';
import { RuntimeClient, setRuntimeClient } from '../../runtime/runtime_client';
import { ScriptedRuntime } from '../../runtime/scripted_runtime.test_support';
import { createAppRouter } from '../../router';
import '../../test_support/route_chunks';
import { OnboardingModel } from '../onboarding_model';
import { setOnboardingModel, useOnboardingStore } from '../onboarding_store';
import { CONSTRUCTION_KEY, INGESTION_KEY } from '../tenant_records';
import { useAnnouncer } from '../../composables/use_announcer';
import BuildRows from './BuildRows.vue';

const ALL_STEPS = ['welcome', 'register', 'identity', 'ai', 'sources', 'build'];

let kv: MemoryKvStore;
let runtime: ScriptedRuntime;
let unmount: (() => void) | undefined;
beforeEach(async () => {
  vi.useFakeTimers();
  sessionStorage.clear();
  kv = new MemoryKvStore();
  setOnboardingModel(new OnboardingModel(kv));
  runtime = new ScriptedRuntime();
  setRuntimeClient(new RuntimeClient(runtime));
  await platform.store.set(INGESTION_KEY, { source: 'divuride' });
});
afterEach(() => {
  unmount?.();
  unmount = undefined;
  setOnboardingModel(null);
  setRuntimeClient(null);
  vi.useRealTimers();
});

async function show(path: string, done: string[], prepare?: () => Promise<void>) {
  for (const step of done) await kv.set(['onboarding', 'progress', step], 'done');
  const pinia = createPinia();
  setActivePinia(pinia);
  await prepare?.();
  const router = createAppRouter({ history: createMemoryHistory(), signedIn: () => true, nudge: () => {} });
  await router.push(path);
  const wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body });
  unmount = () => wrapper.unmount();
  await flushPromises();
  return { wrapper, router };
}

const buttonNamed = (wrapper: Awaited<ReturnType<typeof show>>['wrapper'], name: string) => wrapper.findAll('button').find((button) => button.text() === name);

describe('the construction screen', () => {
  it('shows reading and recognising, then the plan; "unavailable-offline" brings the AI notice; Continue goes on', async () => {
    runtime.identities = [{}, {}, {}];
    runtime.stats = { records: 4, byType: { person: 3, org: 1 } };
    runtime.recognizeAfter(5_000, { status: 'ok', error_code: 'unavailable-offline' });
    const { wrapper, router } = await show('/setup/build', ALL_STEPS.slice(0, 5), async () => {
      await useOnboardingStore().advance('identity', { user_name: '  Ada  ' });
    });
    expect(wrapper.get('h1').text()).toBe('Mapping your attention space');
    expect(wrapper.get('[data-continue]').attributes('disabled')).toBeDefined();
    expect(wrapper.text()).toContain('Continue enables when construction completes.');
    expect(wrapper.get('[data-live-line]').text()).toBe('Recognizing… 4 facts across 2 types');
    expect(wrapper.get('[data-caption]').text()).toBe('Preparing capabilities…');
    const bar = wrapper.get('[role="progressbar"]');
    expect(bar.attributes('aria-label')).toBe('Construction progress');
    expect(Number(bar.attributes('aria-valuenow'))).toBeGreaterThanOrEqual(40);
    expect(Number(bar.attributes('aria-valuenow'))).toBeLessThan(100);
    expect(runtime.artifacts).toHaveLength(8);

    await vi.advanceTimersByTimeAsync(7_000);
    expect(wrapper.find('[data-live-line]').exists()).toBe(false);
    expect(wrapper.get('[data-notice]').text()).toBe('Deep recognition needs an AI service — Network fills in once MiniMax is connected.');
    expect(wrapper.get('[data-caption]').text()).toBe('2 of 2 capabilities built');
    expect(wrapper.findAll('[data-row-state="done"]').map((row) => row.text())).toEqual([
      'Network3 recognized → capability builtBuilt',
      'Composing your briefing & team graphfrom 4 recognized facts — your real worldBuilt',
    ]);
    expect(wrapper.get('[data-plan-note]').text()).toBe('No Projects recognized yet → that stays dormant until they appear.');
    expect(bar.attributes('aria-valuenow')).toBe('100');
    expect(wrapper.text()).toContain('100%');
    expect(wrapper.get('[data-build-status]').text()).toBe('Construction complete.');
    expect(await platform.store.get(CONSTRUCTION_KEY)).toMatchObject({ userName: 'Ada' });

    await wrapper.get('[data-continue]').trigger('click');
    await flushPromises();
    expect(await kv.get(['onboarding', 'progress', 'build'])).toBe('done');
    expect(router.currentRoute.value.path).toBe('/setup/ready');
  });

  it('a 503 while the prospect is looked up fails the build; "Retry build" runs the whole construction again', async () => {
    runtime.viewFailure = new QzTransportError('qz runtime starting', 503);
    runtime.stats = { records: 7, byType: { person: 2, org: 1, commitment: 4 } };
    const { wrapper } = await show('/setup/build', ALL_STEPS.slice(0, 5));
    await vi.advanceTimersByTimeAsync(20); // the announcement lands on the next frame
    expect(wrapper.get('[data-row-state="now"]').text()).toContain('qz runtime starting');
    expect(useAnnouncer().regions.assertive).toBe("Couldn't build right now — retry when you're ready.");
    expect(runtime.calls).toEqual(['GET /api/view']);
    expect(wrapper.text()).not.toContain('Continue enables when construction completes.');

    runtime.recognizeAfter(1_000, { status: 'ok', error_code: '' });
    await buttonNamed(wrapper, 'Retry build')?.trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(buttonNamed(wrapper, 'Retry build')?.attributes('disabled')).toBeDefined();
    await vi.advanceTimersByTimeAsync(64_000);
    expect(runtime.calls.slice(0, 3)).toEqual(['GET /api/view', 'GET /api/view', 'POST /api/act create-prospect']);
    expect(runtime.artifacts).toHaveLength(8);
    expect(buttonNamed(wrapper, 'Retry build')).toBeUndefined();
    expect(wrapper.find('[data-notice]').exists()).toBe(false);
    expect(wrapper.get('[data-continue]').attributes('disabled')).toBeUndefined();
  });

  it('replays a stored record at once, noting when little was found', async () => {
    await platform.store.set(CONSTRUCTION_KEY, {
      plan: {
        rows: [{ entity: 'briefing', label: 'Composing your briefing & team graph', count: 1, detail: 'from 1 recognized facts — your real world' }],
        skipped: ['Network', 'Projects'],
        note: 'No Network, Projects recognized yet → those stay dormant until they appear.',
      },
      userName: 'Ada',
      capabilities: [],
      surfaced: { records: 1, byType: { person: 1 } },
    });
    const { wrapper } = await show('/setup/build', ALL_STEPS.slice(0, 5));
    expect(runtime.calls).toEqual([]);
    expect(wrapper.get('[data-caption]').text()).toBe('1 of 1 capability built');
    expect(wrapper.get('[data-notice]').text()).toBe('Recognition found only a little to work with so far — more will surface as your data grows.');
  });
});

describe('one construction run per page', () => {
  const prospectsCreated = () => runtime.calls.filter((call) => call.endsWith('create-prospect')).length;

  it('showing the screen again during a run joins it: one prospect, eight attachments, the stored plan', async () => {
    runtime.stats = { records: 7, byType: { person: 2, org: 1, commitment: 4 } };
    runtime.recognizeAfter(1_000, { status: 'ok', error_code: '' });
    const { wrapper, router } = await show('/setup/build', ALL_STEPS.slice(0, 5));
    await router.push('/setup/sources');
    await flushPromises();
    await router.push('/setup/build');
    await flushPromises();
    await vi.advanceTimersByTimeAsync(64_000);
    expect(prospectsCreated()).toBe(1);
    expect(runtime.artifacts).toHaveLength(8);
    const stored = (await platform.store.get<{ plan: { note: string } }>(CONSTRUCTION_KEY))!;
    expect(wrapper.get('[data-plan-note]').text()).toBe(stored.plan.note);
    expect(wrapper.get('[data-continue]').attributes('disabled')).toBeUndefined();
  });

  it('a run left going after "Back" fails without a word on the sources screen', async () => {
    runtime.recognizeAfter(1_000, { status: 'ok', error_code: '' });
    const { wrapper, router } = await show('/setup/build', ALL_STEPS.slice(0, 5));
    useAnnouncer().announce('', { assertive: true }); // quiet after earlier screens
    await buttonNamed(wrapper, 'Back')?.trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/setup/sources');
    runtime.viewFailure = new QzTransportError('qz runtime stopped', 0); // the run's last read of the view
    await vi.advanceTimersByTimeAsync(64_000);
    expect(useAnnouncer().regions.assertive).toBe('');
  });

  it('after a restart the record greets by the name stored at the identity step', async () => {
    runtime.recognizeAfter(0, { status: 'ok', error_code: '' });
    await kv.set(['onboarding', 'step', 'identity'], { user_name: ' Ada ' });
    await show('/setup/build', ALL_STEPS.slice(0, 5));
    await vi.advanceTimersByTimeAsync(64_000);
    expect(await platform.store.get(CONSTRUCTION_KEY)).toMatchObject({ userName: 'Ada' });
  });

  it('replays a record made without an AI service with the AI notice', async () => {
    await platform.store.set(CONSTRUCTION_KEY, {
      plan: { rows: [], skipped: [], note: '' },
      userName: 'Ada',
      capabilities: [],
      surfaced: { records: 9, byType: { a: 1, b: 1, c: 1 } },
      recognition: 'unavailable',
    });
    const { wrapper } = await show('/setup/build', ALL_STEPS.slice(0, 5));
    expect(runtime.calls).toEqual([]);
    expect(wrapper.get('[data-notice]').text()).toBe('Deep recognition needs an AI service — Network fills in once MiniMax is connected.');
  });
});

describe('the plan list', () => {
  it('captions, tags and the progress bar', () => {
    const empty = mount(BuildRows, { props: { plan: null, valueNow: 8 } });
    expect(empty.get('[data-caption]').text()).toBe('Preparing capabilities…');
    expect(empty.get('[data-row-state="now"]').text()).toBe('Preparing construction…reading what was recognizedBuilding…');
    expect(empty.text()).toContain('8%');

    const one = mount(BuildRows, { props: { plan: [{ label: 'Network', detail: '3 recognized', state: 'done' }], valueNow: 100 } });
    expect(one.get('[data-caption]').text()).toBe('1 of 1 capability built');

    const three = mount(BuildRows, {
      props: {
        plan: [
          { label: 'Network', detail: 'a', state: 'done' },
          { label: 'Projects', detail: 'b', state: 'now' },
          { label: 'Briefing', detail: 'c', state: 'next' },
        ],
        valueNow: 57.4,
      },
    });
    expect(three.get('[data-caption]').text()).toBe('1 of 3 capabilities built');
    expect(three.findAll('.row-tag').map((tag) => tag.text())).toEqual(['Built', 'Building…', 'Next']);
    expect(three.get('[role="progressbar"]').attributes('aria-valuenow')).toBe('57');
  });
});

describe('the reveal screen', () => {
  const record = {
    plan: { rows: [], skipped: [], note: '' },
    userName: ' Ada ',
    capabilities: [
      { entity: 'network', label: 'Network', count: 3 },
      { entity: 'projects', label: 'Projects', count: 0 },
    ],
  };

  it('without a stored record, "Reveal my workspace" goes back to the build', async () => {
    const { wrapper, router } = await show('/setup/ready', ALL_STEPS);
    expect(wrapper.get('h1').text()).toBe('Your workspace is ready, there.');
    await wrapper.get('[data-reveal]').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/setup/build');
    expect(await kv.get(['onboarding', 'revealed'])).toBeNull();
  });

  it('greets by the stored name with the chips, and reveals the workspace', async () => {
    await platform.store.set(CONSTRUCTION_KEY, record);
    const { wrapper, router } = await show('/setup/ready', ALL_STEPS);
    expect(wrapper.find('main#main').exists()).toBe(true);
    expect(wrapper.get('h1').text()).toBe('Your workspace is ready, Ada.');
    expect(wrapper.findAll('[data-chip]').map((chip) => chip.text())).toEqual(['Network · 3', 'Projects · 0']);
    expect(wrapper.text()).toContain('Shown once — from tomorrow you land straight on your briefing.');
    await wrapper.get('[data-reveal]').trigger('click');
    await flushPromises();
    expect(await kv.get(['onboarding', 'revealed'])).toBe(true);
    expect(router.currentRoute.value.path).toBe('/');
  });

  it('a reveal blocked by a deferred AI step goes to /setup/ai', async () => {
    await platform.store.set(CONSTRUCTION_KEY, record);
    const { wrapper, router } = await show('/setup/ready', ['welcome', 'register', 'identity', 'sources', 'build'], () => useOnboardingStore().deferAi());
    await wrapper.get('[data-reveal]').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/setup/ai');
    expect(wrapper.find('[data-reveal-error]').exists()).toBe(false);
  });

  it('any other failure is shown in the alert region, announced, and focused', async () => {
    await platform.store.set(CONSTRUCTION_KEY, record);
    const { wrapper, router } = await show('/setup/ready', ALL_STEPS);
    kv.set = () => Promise.reject(new Error('sql: disk I/O error'));
    await wrapper.get('[data-reveal]').trigger('click');
    await vi.advanceTimersByTimeAsync(20);
    const alert = wrapper.get('[data-reveal-error]');
    expect(alert.text()).toBe("⚠ Couldn't reveal your workspace — please try again.");
    expect(document.activeElement).toBe(alert.element);
    expect(useAnnouncer().regions.assertive).toBe("Couldn't reveal your workspace — please try again.");
    expect(router.currentRoute.value.path).toBe('/setup/ready');
  });
});
