// The AI step in the app, against the provider stand-in (tests/fakes/web): a refused key, a
// working one, a working one the runtime cannot take, "Set up later", and the busy rules.
import { flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AiProviderPlatform } from '../../tests/fakes/web/ai_provider_platform';
import { PlatformError } from '../platform/errors';
import { deferred, mountApp, nextFrame, storeWith, type MountedApp } from '../test_support/mount_app';
import { useAnnouncer } from '../composables/use_announcer';

const fakes = vi.hoisted(() => ({ current: null as AiProviderPlatform | null }));
vi.mock('../platform/index', () => ({
  insideHost: false,
  platform: new Proxy({}, { get: (_target, name) => Reflect.get(fakes.current!.platform, name) }),
}));

let fake: AiProviderPlatform;
let app: MountedApp;
beforeEach(async () => {
  const { aiProviderPlatform } = await import('../../tests/fakes/web/ai_provider_platform');
  fake = aiProviderPlatform();
  fakes.current = fake;
  app = await mountApp('/setup/ai', { kv: await storeWith(['welcome', 'register', 'identity']) });
});
afterEach(() => {
  app.unmount();
});

const button = (action: string) => app.wrapper.get<HTMLButtonElement>(`[data-action="${action}"]`);
const status = () => app.wrapper.get('[data-ai-status]');
const path = () => app.router.currentRoute.value.path;

async function validateWith(key: string): Promise<void> {
  await app.wrapper.get('[name="ai_minimax_api_key"]').setValue(key);
  await button('validate').trigger('click');
  await flushPromises();
  await nextFrame();
}

describe('the AI step', () => {
  it('shows its texts, the providers with only MiniMax selectable, and the MiniMax fields', () => {
    const main = app.wrapper.get('#main');
    expect(main.get('h1').text()).toBe('Connect your AI service');
    expect(main.text()).toContain('Onboarding · 4 of 6');
    expect(main.text()).toContain('Point Orvex at your provider. We validate the key with a live test call, then store it locally.');
    const cards = app.wrapper.findAll('.provider-card');
    expect(cards.map((card) => card.text())).toEqual([
      'MiniMaxapi.minimax.io',
      'Anthropicapi.anthropic.com · coming soon',
      'AWS BedrockSigV4 · your region · coming soon',
      'CustomAnthropic-compatible endpoint · coming soon',
    ]);
    expect(app.wrapper.findAll<HTMLInputElement>('[name="ai_provider"]').map((radio) => [radio.element.value, radio.element.disabled])).toEqual([
      ['minimax', false],
      ['anthropic', true],
      ['bedrock', true],
      ['custom', true],
    ]);
    expect(cards[0]?.attributes('data-active')).toBe('');
    expect(app.wrapper.get('[data-pinned-model]').element.getAttribute('value')).toBe('MiniMax-M2');
    const link = app.wrapper.get('a[data-ext]');
    expect(link.text()).toBe('Get your MiniMax API key →');
    expect(link.attributes('target')).toBe('_blank');
    expect(app.wrapper.text()).toContain('Your key is encrypted in-tenant and used only from this machine. Quellion never sees it.');
  });

  it('the key field hides the key until asked to reveal it', async () => {
    const key = app.wrapper.get<HTMLInputElement>('[name="ai_minimax_api_key"]');
    expect(key.attributes('type')).toBe('password');
    expect(key.attributes('autocomplete')).toBe('off');
    await button('reveal').trigger('click');
    expect(key.attributes('type')).toBe('text');
    expect(button('reveal').attributes('aria-pressed')).toBe('true');
  });

  it('a refused key: "Invalid API key" shown as an alert, announced, focused; nothing recorded', async () => {
    await validateWith('wrong-key');
    expect(status().text()).toBe('Invalid API key');
    expect(status().attributes('role')).toBe('alert');
    expect(status().attributes('aria-live')).toBe('assertive');
    expect(status().classes()).toContain('error');
    expect(document.activeElement).toBe(status().element);
    expect(useAnnouncer().regions.assertive).toBe('Invalid API key');
    expect(await app.kv.get(['onboarding', 'progress', 'ai'])).toBeNull();
    expect(path()).toBe('/setup/ai');
    expect(button('validate').element.disabled).toBe(false);
  });

  it('a working key: stored, the runtime restarted with it, the step recorded, on to sources', async () => {
    await validateWith('demo-key');
    expect(fake.stored('ai')?.credential.token).toBe('demo-key');
    expect(fake.runtime.restarts).toEqual(['ai']);
    expect(await app.kv.get(['onboarding', 'step', 'ai'])).toEqual({ ai_provider: 'minimax', ai_validated: true });
    expect(await app.kv.get(['onboarding', 'progress', 'ai'])).toBe('done');
    expect(path()).toBe('/setup/sources');
  });

  it('after a reveal blocked for want of a key, a working key goes back to the reveal', async () => {
    app.unmount();
    const kv = await storeWith(['welcome', 'register', 'identity', 'sources', 'build']);
    app = await mountApp('/setup/ai', { kv });
    await validateWith('demo-key');
    expect(path()).toBe('/setup/ready');
  });

  it('a working key the runtime cannot take: recorded, the warning stays, is announced, and "Continue" goes on', async () => {
    fake.runtime.failRestart = true;
    await validateWith('demo-key');
    const warning = "Connected, but the knowledge layer couldn't start right now — it will use your key on next launch.";
    expect(await app.kv.get(['onboarding', 'progress', 'ai'])).toBe('done');
    expect(path()).toBe('/setup/ai');
    expect(status().text()).toBe(warning);
    expect(status().classes()).toContain('ok');
    expect(useAnnouncer().regions.assertive).toBe(warning);
    expect(app.wrapper.find('[data-action="later"]').exists()).toBe(false);
    expect(document.activeElement).toBe(button('continue').element);
    await button('continue').trigger('click');
    await flushPromises();
    expect(path()).toBe('/setup/sources');
    // The app-level announcer outlives the screen.
    expect(useAnnouncer().regions.assertive).toBe(warning);
  });

  it('while validating, both actions are disabled and repeated clicks are ignored', async () => {
    await app.wrapper.get('[name="ai_minimax_api_key"]').setValue('demo-key');
    const storing = deferred();
    const set = fake.platform.secrets.set;
    vi.spyOn(fake.platform.secrets, 'set').mockImplementation(async (...args) => {
      await storing.promise;
      return set(...args);
    });
    await button('validate').trigger('click');
    await flushPromises();
    expect(status().text()).toBe('Validating…');
    expect(button('validate').attributes('aria-busy')).toBe('true');
    expect(button('later').element.disabled).toBe(true);
    await button('validate').trigger('click');
    await button('later').trigger('click');
    storing.resolve();
    await flushPromises();
    expect(fake.requests).toHaveLength(1);
    expect(fake.runtime.restarts).toEqual(['ai']);
    expect(path()).toBe('/setup/sources');
  });

  it.each([
    ['a platform error', new PlatformError('transport', 'transport: the keychain is locked'), 'transport: the keychain is locked'],
    ['anything else', new TypeError('boom'), "Couldn't reach the platform."],
  ])('a thrown %s is shown as the failure', async (_name, failure, text) => {
    vi.spyOn(fake.platform.secrets, 'set').mockRejectedValue(failure);
    await validateWith('demo-key');
    expect(status().text()).toBe(text);
    expect(document.activeElement).toBe(status().element);
  });
});

describe('"Set up later"', () => {
  it('defers the step for this page and goes on to sources', async () => {
    await button('later').trigger('click');
    await flushPromises();
    expect(path()).toBe('/setup/sources');
    expect(await app.kv.get(['onboarding', 'progress', 'ai'])).toBeNull();
  });

  it.each([
    ['a store failure', new PlatformError('store', 'sql: database is locked'), 'sql: database is locked'],
    ['anything else', new Error('boom'), "Couldn't reach the platform."],
  ])('shows %s as the failure', async (_name, failure, text) => {
    vi.spyOn(app.kv, 'get').mockRejectedValue(failure);
    await button('later').trigger('click');
    await flushPromises();
    expect(status().text()).toBe(text);
    expect(path()).toBe('/setup/ai');
  });

  it('"Back" goes to the identity step', async () => {
    await button('back').trigger('click');
    await flushPromises();
    expect(path()).toBe('/setup/identity');
  });
});
