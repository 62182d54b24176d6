import { flushPromises } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PlatformError } from '../platform/errors';
import { mountApp, storeWith, type MountedApp } from '../test_support/mount_app';

let app: MountedApp | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
});

describe('the welcome step', () => {
  it('shows its top line, three promises and "Begin" in the step layout', async () => {
    app = await mountApp('/welcome');
    const main = app.wrapper.get('#main');
    expect(main.get('h1').text()).toBe('Welcome');
    expect(main.text()).toContain('No account needed yet');
    expect(main.findAll('.promise')).toHaveLength(3);
    expect(app.wrapper.get('[aria-current="step"]').text()).toContain('The idea');
    const side = app.wrapper.get('aside').text();
    for (const text of ['Welcome', 'A few minutes of setup.', 'Then it reads your world and constructs your workspace, live.']) {
      expect(side).toContain(text);
    }
  });

  it('"Begin" records the step once, even when clicked twice, and goes to /register', async () => {
    app = await mountApp('/welcome');
    const set = vi.spyOn(app.kv, 'set');
    const begin = app.wrapper.get('[data-action="begin"]');
    await begin.trigger('click');
    await begin.trigger('click');
    expect(begin.attributes('aria-busy')).toBe('true');
    await flushPromises();
    expect(set.mock.calls).toEqual([[['onboarding', 'progress', 'welcome'], 'done']]);
    expect(app.router.currentRoute.value.path).toBe('/register');
  });

  it('stays with "Begin" usable again when the progress cannot be written', async () => {
    app = await mountApp('/welcome', { kv: await storeWith([]) });
    vi.spyOn(app.kv, 'set').mockRejectedValue(new PlatformError('store', 'sql: disk I/O error'));
    await app.wrapper.get('[data-action="begin"]').trigger('click');
    await flushPromises();
    expect(app.router.currentRoute.value.path).toBe('/welcome');
    expect(app.wrapper.get<HTMLButtonElement>('[data-action="begin"]').element.disabled).toBe(false);
  });
});
