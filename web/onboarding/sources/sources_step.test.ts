// The sources screen in the app: the real router and route guard, the onboarding store over a
// memory store, the preview platform's store for the ingestion result, and fake timers for the
// pauses between progress reports.
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import App from '../../App.vue';
import { platform } from '../../platform/index';
import { MemoryKvStore } from '../../platform/memory_kv_store';
import { createAppRouter } from '../../router';
import '../../test_support/route_chunks';
import { OnboardingModel } from '../onboarding_model';
import { setOnboardingModel } from '../onboarding_store';
import { useAnnouncer } from '../../composables/use_announcer';
import { INGESTION_KEY } from '../tenant_records';
import RecognitionTicker from './RecognitionTicker.vue';
import type { IngestionEvent } from './ingest';
import { summariseNames } from './ticker_model';

const startFails = vi.hoisted(() => ({ value: false }));
// While set, Gmail is read by a real connector whose account session is gone.
const signedOut = vi.hoisted(() => ({ value: false }));
vi.mock('./run_ingestion', async (original) => {
  const actual = await original<typeof import('./run_ingestion')>();
  const { GmailConnector } = await import('./gmail_connector');
  const { GmailAccessTokenError } = await import('../../account/account_session');
  const lostSession = () =>
    new GmailConnector({
      getAccessToken: () => Promise.reject(new GmailAccessTokenError('not signed in', true)),
      fetchFn: () => Promise.reject(new Error('no request expected')),
    });
  return {
    ...actual,
    runIngestion: (...args: Parameters<typeof actual.runIngestion>) => {
      if (startFails.value) return Promise.reject(new Error('unknown connector: divuride'));
      if (signedOut.value) return actual.runIngestion(args[0], args[1], { ...args[2], createConnector: lostSession });
      return actual.runIngestion(...args);
    },
  };
});

let kv: MemoryKvStore;
let unmount: (() => void) | undefined;
beforeEach(async () => {
  vi.useFakeTimers();
  startFails.value = false;
  signedOut.value = false;
  sessionStorage.clear();
  kv = new MemoryKvStore();
  setOnboardingModel(new OnboardingModel(kv));
  for (const step of ['welcome', 'register', 'identity', 'ai']) await kv.set(['onboarding', 'progress', step], 'done');
});
afterEach(() => {
  unmount?.();
  unmount = undefined;
  setOnboardingModel(null);
  vi.useRealTimers();
});

async function showSources() {
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createAppRouter({ history: createMemoryHistory(), signedIn: () => true, nudge: () => {} });
  await router.push('/setup/sources');
  const wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body });
  unmount = () => wrapper.unmount();
  await flushPromises();
  return { wrapper, router };
}

const card = (wrapper: Awaited<ReturnType<typeof showSources>>['wrapper'], id: string) => wrapper.get(`[data-source="${id}"]`);

describe('summariseNames', () => {
  it.each([
    [['Ada', 'Bo', 'Cy', 'Di', 'Ed'], 5, 'Ada · Bo · Cy · +2'],
    [['Ada', 'Bo'], 2, 'Ada · Bo'],
    [['Ada'], 4, 'Ada · +3'],
    [[], 0, '—'],
    [[], 2, '+2'],
  ])('%j counted %i reads "%s"', (names, count, text) => {
    expect(summariseNames(names, count)).toBe(text);
  });
});

describe('the recognition ticker', () => {
  const rows = (wrapper: ReturnType<typeof mount>) =>
    wrapper.findAll('[data-row]').map((row) => [row.attributes('data-row'), row.attributes('data-mark'), row.get('.row-text').text()]);

  it('counts up in place, sums up at the end, and starts over on a new connection', async () => {
    const wrapper = mount(RecognitionTicker);
    const push = (event: IngestionEvent) => (wrapper.vm as unknown as { pushEvent(e: IngestionEvent): void }).pushEvent(event);
    const status = () => wrapper.get('[data-ticker-status]').text();
    expect(status()).toBe('Idle — connect a source to begin.');
    expect(wrapper.get('[data-ticker]').attributes('aria-live')).toBe('polite');

    push({ kind: 'connected', source: 'gmail', scope: 'gmail.readonly' });
    push({ kind: 'progress', threadsRead: 40, people: 3, projects: 1, commitments: { open: 0, broken: 0 } });
    push({ kind: 'progress', threadsRead: 80, people: 5, projects: 2, commitments: { open: 1, broken: 0 } });
    await flushPromises();
    expect(status()).toBe('LIVE · reading Gmail');
    expect(rows(wrapper)).toEqual([
      ['status', 'done', 'gmail connected · read-only'],
      ['threads', 'working', 'reading threads… 80'],
      ['people', 'working', 'found people… 5'],
      ['projects', 'working', 'found projects… 2'],
    ]);
    expect(wrapper.get('[data-row="threads"] strong').text()).toBe('80');

    push({
      kind: 'result',
      result: {
        source: 'gmail',
        threadsRead: 81,
        recognized: { network: 5, projects: 1, commitments: 0 },
        people: ['Ada', 'Bo', 'Cy', 'Di', 'Ed'],
        projects: ['Acme'],
        commitments: { open: 0, broken: 0 },
      },
    });
    await flushPromises();
    expect(status()).toBe('Done · 81 threads read');
    expect(rows(wrapper).slice(1)).toEqual([
      ['threads', 'done', 'read 81 threads'],
      ['people', 'done', 'found people… Ada · Bo · Cy · +2'],
      ['projects', 'done', 'found projects… Acme'],
    ]);

    push({ kind: 'error', error: 'Gmail authorization failed (401)', authError: true });
    await flushPromises();
    expect(status()).toBe('Connection error');
    expect(rows(wrapper)[0]).toEqual(['status', 'error', '⚠ Gmail authorization failed (401)']);

    push({ kind: 'connected', source: 'divuride', scope: 'simulated.readonly' });
    await flushPromises();
    expect(rows(wrapper)).toEqual([['status', 'done', 'divuride connected · read-only']]);
  });
});

describe('the sources screen', () => {
  it('reads the sample mailbox with the ticker counting up, stores the result, then continues to the build', async () => {
    const { wrapper, router } = await showSources();
    expect(wrapper.get('h1').text()).toBe('Connect a source');
    expect(wrapper.get('[aria-current="step"]').text()).toContain('Give it senses');
    expect(wrapper.findAll('.card-name').map((name) => name.text())).toEqual(['Gmail', 'Divuride', 'Slack', 'Calendar']);
    expect(card(wrapper, 'slack').text()).toContain('Phase 2');
    expect(card(wrapper, 'calendar').text()).toContain('Soon');
    expect(card(wrapper, 'divuride').get('[data-status]').text()).toBe('not connected');
    // One primary action: the sample mailbox, which needs no account; Gmail's is secondary.
    expect(wrapper.findAll('[data-connect].button--primary').map((button) => button.attributes('aria-label'))).toEqual(['Connect Divuride']);
    const continueButton = wrapper.get('[data-continue]');
    expect(continueButton.attributes('disabled')).toBeDefined();
    expect(wrapper.text()).toContain('Continue enables once a source finishes reading.');

    await card(wrapper, 'divuride').get('[data-connect]').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(card(wrapper, 'divuride').get('[data-connect]').text()).toBe('Connecting…');
    expect(card(wrapper, 'divuride').get('[data-connect]').attributes('disabled')).toBeDefined();
    expect(card(wrapper, 'gmail').get('[data-connect]').attributes('disabled')).toBeUndefined();

    // Each pause lets the screen show the next count.
    const seen: string[] = [];
    for (let pause = 0; pause < 40 && !wrapper.get('[data-ticker-status]').text().startsWith('Done'); pause++) {
      seen.push(wrapper.find('[data-row="threads"] .row-text').text());
      await vi.advanceTimersByTimeAsync(30);
    }
    const counts = seen.filter((text) => text.startsWith('reading threads')).map((text) => Number(text.split('… ')[1]));
    expect(counts.length).toBeGreaterThan(20);
    expect(counts).toEqual([...counts].sort((a, b) => a - b));
    expect(wrapper.get('[data-ticker-status]').text()).toBe('Done · 828 threads read');
    expect(wrapper.get('[data-row="people"] .row-text').text()).toBe('found people… Daniel Brandt · Elena Vasquez · Maya Okafor · +3');

    expect(card(wrapper, 'divuride').get('[data-status]').text()).toBe('connected');
    expect(card(wrapper, 'divuride').get('[data-connect]').text()).toBe('Connected');
    expect(await platform.store.get(INGESTION_KEY)).toMatchObject({ source: 'divuride', threadsRead: 828 });

    await continueButton.trigger('click');
    await flushPromises();
    expect(await kv.get(['onboarding', 'progress', 'sources'])).toBe('done');
    expect(router.currentRoute.value.path).toBe('/setup/build');
  });

  it('a Gmail failure shows on its card with "Reconnect", in the ticker, and is announced', async () => {
    // The browser preview has no account service: the token cannot be had.
    const { wrapper } = await showSources();
    await card(wrapper, 'gmail').get('[data-connect]').trigger('click');
    await vi.runAllTimersAsync();
    await flushPromises();
    const gmail = card(wrapper, 'gmail');
    expect(gmail.get('[data-error]').text()).toBe('⚠ cloud auth URL is not configured');
    expect(gmail.get('[data-connect]').text()).toBe('Reconnect');
    expect(gmail.get('[data-connect]').attributes('disabled')).toBeUndefined();
    expect(wrapper.get('[data-ticker-status]').text()).toBe('Connection error');
    expect(useAnnouncer().regions.assertive).toBe('cloud auth URL is not configured');
    expect(wrapper.get('[data-continue]').attributes('disabled')).toBeDefined();
  });

  it('a lost account session offers "Sign in again" instead of "Reconnect", which signs in and comes back', async () => {
    signedOut.value = true;
    const { wrapper, router } = await showSources();
    await card(wrapper, 'gmail').get('[data-connect]').trigger('click');
    await vi.runAllTimersAsync();
    await flushPromises();
    const gmail = card(wrapper, 'gmail');
    expect(gmail.get('[data-error]').text()).toBe('⚠ not signed in');
    expect(gmail.find('[data-connect]').exists()).toBe(false);
    await gmail.get('[data-reauth]').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe('/register?reauth=1');
  });

  it('a run that cannot start says so on the card and in the ticker', async () => {
    startFails.value = true;
    const { wrapper } = await showSources();
    await card(wrapper, 'divuride').get('[data-connect]').trigger('click');
    await vi.runAllTimersAsync();
    expect(card(wrapper, 'divuride').get('[data-error]').text()).toBe("⚠ Couldn't start ingestion — please try again.");
    expect(card(wrapper, 'divuride').get('[data-connect]').text()).toBe('Reconnect');
    expect(wrapper.get('[data-row="status"] .row-text').text()).toBe("⚠ Couldn't start ingestion — please try again.");
  });

  it('Back goes to the AI step', async () => {
    const { wrapper, router } = await showSources();
    await wrapper
      .findAll('button')
      .find((button) => button.text() === 'Back')
      ?.trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/setup/ai');
  });
});
