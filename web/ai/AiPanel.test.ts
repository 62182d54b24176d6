// The settings panel for the AI service, against the provider stand-in: its status lines,
// the provider drop-down, rotating a key, and disconnecting behind the confirmation.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import type { AiProviderPlatform } from '../../tests/fakes/web/ai_provider_platform';
import { useProfileStore } from '../account/profile_store';
import AiPanel from './AiPanel.vue';
import type { AiStatus } from './ai_service';

const fakes = vi.hoisted(() => ({ current: null as AiProviderPlatform | null }));
vi.mock('../platform/index', () => ({
  insideHost: false,
  platform: new Proxy({}, { get: (_target, name) => Reflect.get(fakes.current!.platform, name) }),
}));

let fake: AiProviderPlatform;
let wrapper: VueWrapper | null = null;
beforeEach(async () => {
  const { aiProviderPlatform } = await import('../../tests/fakes/web/ai_provider_platform');
  fake = aiProviderPlatform();
  fakes.current = fake;
  setActivePinia(createPinia());
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

// The panel as the settings screen shows it: fed from the shell store.
async function panel(status: AiStatus | null | 'hydrate') {
  const profile = useProfileStore();
  if (status === 'hydrate') await profile.hydrateAiStatus(fake.platform);
  else profile.aiStatus = status;
  const Host = defineComponent({ setup: () => () => h(AiPanel, { aiStatus: profile.aiStatus }) });
  wrapper = mount(Host, { attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const statusLine = () => wrapper!.get('[data-ai-status-line]').text();
const slot = () => wrapper!.get('[data-ai-status]');
const button = (action: string) => wrapper!.find<HTMLButtonElement>(`[data-action="${action}"]`);
const inBody = (selector: string) => document.body.querySelector<HTMLElement>(selector);

describe('the AI panel', () => {
  it.each([
    [null, 'Checking your AI service…', 'Validate & save', false],
    [
      { configured: false, provider: null },
      "Not configured. Add your own AI provider's key below to enable Synthesis and grounded Chat.",
      'Validate & save',
      false,
    ],
    [
      { configured: true, provider: 'minimax' },
      'Configured — MiniMax. Enter a new key below to rotate it, switch providers, or disconnect to stop AI processing.',
      'Save & validate',
      true,
    ],
    [
      { configured: true, provider: 'custom' },
      'Configured — Custom endpoint. Enter a new key below to rotate it, switch providers, or disconnect to stop AI processing.',
      'Save & validate',
      true,
    ],
    [
      { configured: true, provider: 'openrouter' },
      'Configured — openrouter. Enter a new key below to rotate it, switch providers, or disconnect to stop AI processing.',
      'Save & validate',
      true,
    ],
    [
      { configured: true, provider: null },
      'Configured — —. Enter a new key below to rotate it, switch providers, or disconnect to stop AI processing.',
      'Save & validate',
      true,
    ],
  ])('with %j says %j and offers %j', async (status, line, primary, disconnect) => {
    await panel(status);
    expect(statusLine()).toBe(line);
    expect(button('save').text()).toBe(primary);
    expect(button('disconnect').exists()).toBe(disconnect);
  });

  it.each([
    [{ configured: true, provider: 'openrouter' }, 'minimax', 'ai_minimax_api_key'],
    [{ configured: true, provider: 'anthropic' }, 'anthropic', 'ai_api_key'],
    [{ configured: true, provider: 'bedrock' }, 'bedrock', 'ai_access_key_id'],
  ])('with %j shows the %s fields', async (status, provider, field) => {
    await panel(status);
    expect(wrapper!.get<HTMLSelectElement>('select[name="ai_provider"]').element.value).toBe(provider);
    expect(wrapper!.find(`[name="${field}"]`).exists()).toBe(true);
  });

  it("a custom endpoint starts empty and editable; Anthropic's is its Messages URL, read-only", async () => {
    await panel({ configured: true, provider: 'custom' });
    const endpoint = wrapper!.get<HTMLInputElement>('[name="ai_endpoint"]');
    expect(endpoint.element.value).toBe('');
    expect(endpoint.attributes('readonly')).toBeUndefined();
    wrapper!.unmount();
    await panel({ configured: true, provider: 'anthropic' });
    const fixed = wrapper!.get<HTMLInputElement>('[name="ai_endpoint"]');
    expect(fixed.element.value).toBe('https://api.anthropic.com/v1/messages');
    expect(fixed.attributes('readonly')).toBeDefined();
  });

  it('lists the providers with only MiniMax enabled, and pins the model', async () => {
    await panel({ configured: false, provider: null });
    const options = wrapper!.findAll<HTMLOptionElement>('select[name="ai_provider"] option');
    expect(options.map((option) => [option.text(), option.element.disabled])).toEqual([
      ['MiniMax', false],
      ['Anthropic (coming soon)', true],
      ['AWS Bedrock (coming soon)', true],
      ['Custom (Anthropic-compatible) (coming soon)', true],
    ]);
    expect(wrapper!.get('[data-pinned-model]').text()).toBe('🔒 MiniMax-M2 · synthesis + extraction');
    // The lock is drawn as an icon: no emoji glyph is left to draw (Debian has no emoji font).
    for (const lock of wrapper!.findAll('[data-pinned-model], .panel-note')) {
      const drawn = lock.element.cloneNode(true) as HTMLElement;
      for (const hidden of drawn.querySelectorAll('.visually-hidden')) hidden.remove();
      expect(drawn.textContent).not.toContain('🔒');
      expect(lock.find('[data-lock-sign] svg').exists()).toBe(true);
    }
  });

  it('a refused key is written to the status slot as an alert and focused', async () => {
    await panel({ configured: false, provider: null });
    await wrapper!.get('[name="ai_minimax_api_key"]').setValue('wrong-key');
    await button('save').trigger('click');
    await flushPromises();
    expect(slot().text()).toBe('Invalid API key');
    expect(slot().attributes('role')).toBe('alert');
    expect(slot().attributes('aria-live')).toBe('assertive');
    expect(document.activeElement).toBe(slot().element);
  });

  it('a working key is stored, the status re-read and "✓ valid" written politely', async () => {
    await panel('hydrate');
    await wrapper!.get('[name="ai_minimax_api_key"]').setValue('demo-new');
    await button('save').trigger('click');
    await flushPromises();
    expect(slot().text()).toBe('✓ valid');
    expect(slot().attributes('role')).toBe('status');
    expect(useProfileStore().aiStatus).toEqual({ configured: true, provider: 'minimax' });
    expect(statusLine()).toMatch(/^Configured — MiniMax\./);
    expect(button('save').text()).toBe('Save & validate');
    // The stored key leaves the page: "Show" has nothing to reveal.
    await button('reveal').trigger('click');
    expect(wrapper!.get<HTMLInputElement>('[name="ai_minimax_api_key"]').element.value).toBe('');
  });
});

describe('Disconnect', () => {
  beforeEach(async () => {
    await fake.preset('ai', 'demo-key', { provider: 'minimax' });
  });

  it('asks first; "Keep connected" cancels and keeps the key', async () => {
    await panel('hydrate');
    await button('disconnect').trigger('click');
    await flushPromises();
    const dialog = inBody('[data-dialog="disconnect-ai"]');
    expect(dialog?.getAttribute('role')).toBe('alertdialog');
    expect(dialog?.textContent).toContain('Disconnect AI service?');
    expect(dialog?.textContent).toContain(
      "Your key will be removed from this device and AI processing will stop — Synthesis and grounded Chat won't run until you connect a key again. It can't be restored from here; you'd need to enter it again.",
    );
    inBody('[data-action="keep"]')!.click();
    await flushPromises();
    expect(inBody('[data-dialog="disconnect-ai"]')).toBeNull();
    expect(fake.stored('ai')).toBeDefined();
    expect(fake.runtime.restarts).toEqual([]);
  });

  it('confirmed with the runtime unable to restart: the key is gone and the warning is shown and focused', async () => {
    fake.runtime.failRestart = true;
    await panel('hydrate');
    await button('disconnect').trigger('click');
    await flushPromises();
    inBody('[data-action="confirm-disconnect"]')!.click();
    await flushPromises();
    expect(fake.stored('ai')).toBeUndefined();
    expect(slot().text()).toBe("Disconnected, but the knowledge layer couldn't restart right now — it will run without your key on next launch.");
    expect(document.activeElement).toBe(slot().element);
    expect(useProfileStore().aiStatus).toEqual({ configured: false, provider: null });
    expect(button('disconnect').exists()).toBe(false);
  });

  it('confirmed: "Disconnected." once the runtime restarted without a key, the key field emptied', async () => {
    await panel('hydrate');
    await wrapper!.get('[name="ai_minimax_api_key"]').setValue('typed-before-disconnect');
    await button('disconnect').trigger('click');
    await flushPromises();
    inBody('[data-action="confirm-disconnect"]')!.click();
    await flushPromises();
    expect(slot().text()).toBe('Disconnected.');
    expect(wrapper!.get<HTMLInputElement>('[name="ai_minimax_api_key"]').element.value).toBe('');
    expect(fake.runtime.restarts).toEqual([undefined]);
  });

  it("a failed removal shows the platform's text assertively and keeps the key", async () => {
    fake.failing.add('delete ai');
    await panel('hydrate');
    await button('disconnect').trigger('click');
    await flushPromises();
    inBody('[data-action="confirm-disconnect"]')!.click();
    await flushPromises();
    expect(slot().text()).toBe('transport: keychain refused to delete ai');
    expect(slot().attributes('role')).toBe('alert');
    expect(fake.stored('ai')).toBeDefined();
  });
});
