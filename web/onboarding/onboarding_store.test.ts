import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { localDay } from '../calendar/calendar_day';
import { withStoreErrors, type KvStore } from '../platform/kv_store';
import { MemoryKvStore } from '../platform/memory_kv_store';
import { OnboardingModel } from './onboarding_model';
import { readProgressEarly, RevealBlockedError, setOnboardingModel, useOnboardingStore } from './onboarding_store';

let kv: MemoryKvStore;
beforeEach(() => {
  setActivePinia(createPinia());
  kv = new MemoryKvStore();
  setOnboardingModel(new OnboardingModel(kv));
});
afterEach(() => setOnboardingModel(null));

async function complete(...steps: string[]) {
  for (const step of steps) await kv.set(['onboarding', 'progress', step], 'done');
}

describe('the onboarding store', () => {
  it('loads progress: only the string "done" counts as done', async () => {
    await complete('welcome');
    await kv.set(['onboarding', 'progress', 'register'], true);
    await kv.set(['onboarding', 'revealed'], 'true');
    const store = useOnboardingStore();
    await store.load();
    expect(store.loaded).toBe(true);
    expect(store.currentStep).toBe('register');
    expect(store.revealed).toBe(false);
    expect(store.steps).toEqual({ welcome: 'done', register: 'pending', identity: 'pending', ai: 'pending', sources: 'pending', build: 'pending' });
  });

  it('advance records data and progress, then reloads; identity data is kept for this page', async () => {
    const store = useOnboardingStore();
    await store.advance('welcome');
    await store.advance('register', { email: 'ada@example.test' });
    await store.advance('identity', { user_name: 'Ada' });
    expect(store.currentStep).toBe('ai');
    expect(store.identityData).toEqual({ user_name: 'Ada' });
    expect(await kv.get(['onboarding', 'step', 'register'])).toEqual({ email: 'ada@example.test' });
    expect(await kv.get(['onboarding', 'progress', 'identity'])).toBe('done');
    await expect(store.advance('bogus' as 'welcome')).rejects.toThrow('unknown step: bogus');
  });

  it('deferring AI opens the later steps for this page only; the reveal stays blocked and writes nothing', async () => {
    await complete('welcome', 'register', 'identity');
    const store = useOnboardingStore();
    await store.deferAi();
    expect(store.steps.ai).toBe('done');
    expect(await kv.get(['onboarding', 'progress', 'ai'])).toBeNull();
    await complete('sources', 'build');
    const failure = await store.advance('ready').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(RevealBlockedError);
    expect(failure).toMatchObject({
      name: 'RevealBlockedError',
      message: 'onboarding reveal blocked: AI service not configured',
      redirectTo: '/setup/ai',
    });
    expect(await kv.get(['onboarding', 'revealed'])).toBeNull();

    // A new page life forgets the deferral.
    setActivePinia(createPinia());
    const reloaded = useOnboardingStore();
    await reloaded.load();
    expect(reloaded.steps.ai).toBe('pending');
  });

  it('reveals once the AI step is done for real', async () => {
    await complete('welcome', 'register', 'identity', 'ai', 'sources', 'build');
    const store = useOnboardingStore();
    await store.reveal();
    expect(store.revealed).toBe(true);
    expect(await kv.get(['onboarding', 'revealed'])).toBe(true);
    // The day of the reveal is kept: from the next day a start lands on the briefing.
    expect(store.revealedOn).toBe(localDay());
    expect(await kv.get(['onboarding', 'revealed_on'])).toBe(localDay());
  });

  it('reads a progress or revealed value that no longer parses as pending, but fails when the store cannot open', async () => {
    await complete('welcome', 'register');
    const unreadable = new Set(['["onboarding","progress","register"]', '["onboarding","revealed"]']);
    const corrupt: KvStore = Object.assign(Object.create(kv) as KvStore, {
      get: (key: string[]) => (unreadable.has(JSON.stringify(key)) ? withStoreErrors('sql', () => JSON.parse('{"broken')) : kv.get(key)),
    });
    setOnboardingModel(new OnboardingModel(corrupt));
    const store = useOnboardingStore();
    await store.load();
    expect(store.currentStep).toBe('register');
    expect(store.revealed).toBe(false);

    const closed: KvStore = Object.assign(Object.create(kv) as KvStore, {
      get: () => withStoreErrors('sql', () => Promise.reject(new Error('not_ready: database not available'))),
    });
    setOnboardingModel(new OnboardingModel(closed));
    setActivePinia(createPinia());
    const failing = useOnboardingStore();
    await expect(failing.load()).rejects.toMatchObject({ code: 'store', message: 'sql: not_ready: database not available' });
    expect(failing.loaded).toBe(false);
  });

  it('the first load takes the early read (started before the store exists); later loads read again', async () => {
    await complete('welcome');
    readProgressEarly();
    await complete('register'); // written after the early read began: the first load does not see it
    const store = useOnboardingStore();
    await store.load();
    expect(store.currentStep).toBe('register');
    await store.load();
    expect(store.currentStep).toBe('identity');
  });

  it('an early read that fails fails the first load only; the retry reads again', async () => {
    let opens = 0;
    const flaky: KvStore = Object.assign(Object.create(kv) as KvStore, {
      get: (key: string[]) => (opens++ === 0 ? withStoreErrors('sql', () => Promise.reject(new Error('not_ready: database not available'))) : kv.get(key)),
    });
    setOnboardingModel(new OnboardingModel(flaky));
    readProgressEarly();
    const store = useOnboardingStore();
    await expect(store.load()).rejects.toMatchObject({ code: 'store', message: 'sql: not_ready: database not available' });
    await store.load();
    expect(store.loaded).toBe(true);
  });
});

describe('OnboardingModel', () => {
  it('validates step keys and writes the run-book under its key', async () => {
    const store = new MemoryKvStore();
    const model = new OnboardingModel(store);
    await expect(model.markStepComplete('ready' as 'welcome')).rejects.toThrow('unknown onboarding step: ready');
    await expect(model.getStepData('nope' as 'welcome')).rejects.toThrow('unknown onboarding step: nope');
    await model.setTenantRunbook('# Runbook');
    expect(await store.get(['tenant', 'runbook'])).toBe('# Runbook');
  });
});
