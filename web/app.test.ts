import { flushPromises, mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, describe, expect, it } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import App from './App.vue';
import { createAppRouter } from './router';

let unmount: (() => void) | undefined;
afterEach(() => {
  unmount?.();
  unmount = undefined;
});

async function start(path: string) {
  const router = createAppRouter(createMemoryHistory());
  await router.push(path);
  const wrapper = mount(App, {
    global: { plugins: [createPinia(), router] },
    attachTo: document.body,
  });
  unmount = () => wrapper.unmount();
  await flushPromises();
  return { wrapper, router };
}

describe('App', () => {
  it.each(['/', '/review', '/projects', '/cap/people', '/setup/ready?x=1#y'])(
    'shows the app on %s, followed by the live regions',
    async (path) => {
      const { wrapper } = await start(path);
      const main = wrapper.get('main#main').element;
      const regions = wrapper.findAll('[aria-live]');
      expect(regions.map((region) => region.attributes('role'))).toEqual(['status', 'alert']);
      for (const region of regions) {
        expect(main.compareDocumentPosition(region.element) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
        expect(main.contains(region.element)).toBe(false);
      }
    },
  );

  it('gives keyboard focus to the main area after a navigation', async () => {
    const { router } = await start('/');
    (document.activeElement as HTMLElement | null)?.blur();
    await router.push('/settings');
    await flushPromises();
    expect(document.activeElement?.id).toBe('main');
  });
});
