import { flushPromises } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PlatformError } from '../platform/errors';
import { mountApp, nextFrame, storeWith, type MountedApp } from '../test_support/mount_app';
import { ADVANCE_FAILED, nextStepPath } from './use_step_advance';

let app: MountedApp | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
});

describe('useStepAdvance', () => {
  it('reads the next path from the step table, the reveal after the last step', () => {
    const next = (['welcome', 'register', 'identity', 'ai', 'sources', 'build'] as const).map(nextStepPath);
    expect(next).toEqual(['/register', '/setup/identity', '/setup/ai', '/setup/sources', '/setup/build', '/setup/ready']);
  });

  // Each screen whose progress write fails: where it starts, the steps already done, and the
  // button that finishes it.
  it.each([
    { path: '/welcome', done: [], button: '[data-action="begin"]' },
    { path: '/setup/identity', done: ['welcome', 'register'], button: '[data-action="skip"]' },
  ] as const)('a failed write on $path stays, shows and announces a failure text', async ({ path, done, button }) => {
    app = await mountApp(path, { kv: await storeWith([...done]), signedIn: true });
    vi.spyOn(app.kv, 'set').mockRejectedValue(new PlatformError('store', 'sql: disk I/O error'));
    await app.wrapper.get(button).trigger('click');
    await flushPromises();
    await nextFrame();
    expect(app.router.currentRoute.value.path).toBe(path);
    expect(app.wrapper.get('[data-step-failure]').text()).toContain(ADVANCE_FAILED);
    expect(app.wrapper.get('[data-live="assertive"]').text()).toBe(ADVANCE_FAILED);
    expect(app.wrapper.get<HTMLButtonElement>(button).element.disabled).toBe(false);
  });
});
