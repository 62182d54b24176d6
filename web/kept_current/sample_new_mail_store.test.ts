import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { platform } from '../platform/index';
import { RuntimeClient, setRuntimeClient } from '../runtime/runtime_client';
import { ScriptedRuntime } from '../runtime/scripted_runtime.test_support';
import { SAMPLE_NEW_MAIL_KEY } from './sample_new_mail';
import { useSampleNewMailStore } from './sample_new_mail_store';

const build = vi.hoisted(() => ({ flavour: 'demo' }));
vi.mock('../deployment', () => ({ deployment: build }));
const mail = vi.hoisted(() => ({ source: 'divuride' as string | null }));
vi.mock('../onboarding/onboarding_store', () => ({ onboardingModel: () => ({ mailSource: async () => mail.source }) }));

let runtime: ScriptedRuntime;
beforeEach(async () => {
  setActivePinia(createPinia());
  runtime = new ScriptedRuntime();
  runtime.recognizeAfter(0, { status: 'ok', error_code: '' });
  setRuntimeClient(new RuntimeClient(runtime));
  await platform.store.delete(SAMPLE_NEW_MAIL_KEY);
  build.flavour = 'demo';
  mail.source = 'divuride';
});
afterEach(() => setRuntimeClient(null));

describe('the sample’s new mail', () => {
  it.each([
    ['the product build', 'production', 'divuride'],
    ['a Gmail workspace', 'demo', 'gmail'],
  ])('in %s nothing is scheduled or read', async (_case, flavour, source) => {
    build.flavour = flavour;
    mail.source = source;
    const newMail = useSampleNewMailStore();
    newMail.start();
    await newMail.run(
      () => 0,
      async () => {},
    );
    expect(newMail.status).toBe('idle');
    expect(runtime.artifacts).toHaveLength(0);
    expect(await platform.store.get(SAMPLE_NEW_MAIL_KEY)).toBeNull();
  });

  it('arrives a minute after the workspace first opens: the messages set-up did not read, then the view is read again', async () => {
    const newMail = useSampleNewMailStore();
    const waited: number[] = [];
    await newMail.run(
      () => 1_000,
      async (ms) => {
        waited.push(ms);
        expect(newMail.status).toBe('waiting');
      },
    );
    expect(waited).toEqual([60_000]);
    expect(newMail.status).toBe('read');
    expect(newMail.progress.read).toBe(newMail.progress.total);
    expect(runtime.artifacts).toHaveLength(newMail.progress.total);
    expect(newMail.progress.total).toBeGreaterThan(1_000);
    expect(runtime.calls.lastIndexOf('GET /api/view')).toBeGreaterThan(runtime.calls.lastIndexOf('POST /api/recognize'));
    expect(await platform.store.get(SAMPLE_NEW_MAIL_KEY)).toEqual({ done: true });

    // Read once: a later start does nothing.
    const again = useSampleNewMailStore();
    await again.run(
      () => 999_999,
      async () => {},
    );
    expect(runtime.artifacts).toHaveLength(newMail.progress.total);
  });
});
