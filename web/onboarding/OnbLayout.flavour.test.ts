import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

const build = vi.hoisted(() => ({ flavour: 'production' }));
vi.mock('../deployment', () => ({ deployment: build }));

afterEach(() => {
  build.flavour = 'production';
});

describe('OnbLayout and the build flavour', () => {
  it.each([
    ['production', null],
    ['demo', 'Demo build. Every outside service is a local stand-in.'],
  ])('a %s build shows %j beside the version', async (flavour, note) => {
    build.flavour = flavour;
    const { default: OnbLayout } = await import('./OnbLayout.vue');
    const side = mount(OnbLayout, { props: { stepKey: 'welcome' } }).get('aside');
    expect(side.find('[data-flavour]').exists() ? side.get('[data-flavour]').text() : null).toBe(note);
  });
});
