import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import OnbLayout from '../onboarding/OnbLayout.vue';
import { versionLabel } from './use_version_label';
import { fakeHostApi as hostWith } from '../test_support/fake_host';

afterEach(() => {
  delete window.__ORVEX_INTERNALS__;
  delete window.orvex;
});

describe('versionLabel', () => {
  it.each([
    [{ version: 'dev', build: 'dev' }, 'vdev'],
    [{ version: 'dev', build: '7' }, 'vdev'],
    [{ version: '0.2.0', build: '1' }, 'v0.2.0 (build 1)'],
    [{ version: '1.10.3', build: 'dev' }, 'v1.10.3 (build dev)'],
  ])('%o reads %s', (pair, label) => {
    expect(versionLabel(pair)).toBe(label);
  });
});

describe('the layout’s version label', () => {
  async function shownLabel(): Promise<string> {
    const wrapper = mount(OnbLayout, { props: { stepKey: 'welcome' } });
    await flushPromises();
    const text = wrapper.get('[aria-label="app version"]').text();
    wrapper.unmount();
    return text;
  }

  it('reads "vdev" without the host', async () => {
    expect(await shownLabel()).toBe('vdev');
  });

  it('asks the public API for get_app_version and shows its answer', async () => {
    const invoke = vi.fn(async () => ({ build: '1', version: '0.2.0' }));
    window.orvex = hostWith(invoke);
    expect(await shownLabel()).toBe('v0.2.0 (build 1)');
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('get_app_version');
  });

  it.each([
    ['the command rejects', () => Promise.reject(new Error('transport: broken pipe'))],
    [
      'the command throws before answering',
      () => {
        throw new Error('bridge gone');
      },
    ],
    ['the answer is null', async () => null],
    ['the answer lacks build', async () => ({ version: '0.2.0' })],
    ['the answer has a number for version', async () => ({ version: 2, build: '1' })],
  ])('falls back to "vdev" when %s', async (_case, invoke) => {
    window.orvex = hostWith(invoke as OrvexHostApi['invoke']);
    expect(await shownLabel()).toBe('vdev');
  });

  it('ignores the internal bridge when the public API is absent', async () => {
    const invoke = vi.fn(async () => ({ build: '1', version: '0.2.0' }));
    window.__ORVEX_INTERNALS__ = hostWith(invoke);
    expect(await shownLabel()).toBe('vdev');
    expect(invoke).not.toHaveBeenCalled();
  });
});
