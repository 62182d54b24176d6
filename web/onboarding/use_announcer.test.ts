import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import LiveRegions from './LiveRegions.vue';
import { createAnnouncer, useAnnouncer } from './use_announcer';

describe('announce', () => {
  it('sets only the assertive text for an assertive message', () => {
    const { announce, regions } = createAnnouncer();
    announce('Saved');
    announce('Could not save', { assertive: true });
    expect({ ...regions }).toEqual({ polite: 'Saved', assertive: 'Could not save' });
  });

  it('sets the polite text and clears the assertive text for a polite message', () => {
    const { announce, regions } = createAnnouncer();
    announce('Could not save', { assertive: true });
    announce('Saved', { assertive: false });
    expect({ ...regions }).toEqual({ polite: 'Saved', assertive: '' });
    announce('Still there', { assertive: true });
    announce('Done');
    expect({ ...regions }).toEqual({ polite: 'Done', assertive: '' });
  });

  it('gives every caller the same announcer', () => {
    expect(useAnnouncer()).toBe(useAnnouncer());
  });
});

describe('LiveRegions', () => {
  it('shows the texts in a polite status region and an assertive alert region', async () => {
    const wrapper = mount(LiveRegions);
    const { announce } = useAnnouncer();
    const polite = wrapper.get('[role="status"]');
    const assertive = wrapper.get('[role="alert"]');
    expect(polite.attributes('aria-live')).toBe('polite');
    expect(assertive.attributes('aria-live')).toBe('assertive');

    announce('Connected');
    announce('Key rejected', { assertive: true });
    await nextTick();
    expect([polite.text(), assertive.text()]).toEqual(['Connected', 'Key rejected']);

    announce('Retrying');
    await nextTick();
    expect([polite.text(), assertive.text()]).toEqual(['Retrying', '']);
    for (const region of [polite, assertive]) expect(region.classes()).toContain('visually-hidden');
  });
});
