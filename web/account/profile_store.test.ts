import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { OnboardingModel } from '../onboarding/onboarding_model';
import { setOnboardingModel } from '../onboarding/onboarding_store';
import { MemoryKvStore } from '../platform/memory_kv_store';
import { useProfileStore } from './profile_store';

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => setOnboardingModel(null));

describe('hydrateIdentity', () => {
  it('copies the texts recorded at set-up, anything else as empty', async () => {
    const kv = new MemoryKvStore();
    await kv.set(['onboarding', 'step', 'identity'], { user_name: 'Ada Lovelace', user_role: 42 });
    await kv.set(['onboarding', 'step', 'register'], { email: 'ada@example.test', org: 'Analytical' });
    setOnboardingModel(new OnboardingModel(kv));
    const profile = useProfileStore();
    await profile.hydrateIdentity();
    expect(profile.identity).toEqual({ name: 'Ada Lovelace', role: '', org: 'Analytical', email: 'ada@example.test' });
  });

  it('counts an unreadable store as an empty identity', async () => {
    const kv = new MemoryKvStore();
    kv.get = () => Promise.reject(new Error('sql: gone'));
    setOnboardingModel(new OnboardingModel(kv));
    const profile = useProfileStore();
    await profile.hydrateIdentity();
    expect(profile.identity).toEqual({ name: '', role: '', org: '', email: '' });
  });
});
