import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import LiveRegions from '../ui/LiveRegions.vue';
import { createAnnouncer, useAnnouncer } from './use_announcer';

// A frame scheduler the test advances by hand.
function manualFrames() {
  let queued: (() => void)[] = [];
  return {
    nextFrame: (callback: () => void) => {
      queued.push(callback);
      return () => {
        queued = queued.filter((entry) => entry !== callback);
      };
    },
    tick() {
      const run = queued;
      queued = [];
      for (const callback of run) callback();
    },
  };
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

describe('announce', () => {
  it('sets only the assertive text for an assertive message', () => {
    const frames = manualFrames();
    const { announce, regions } = createAnnouncer(frames);
    announce('Saved');
    frames.tick();
    announce('Could not save', { assertive: true });
    frames.tick();
    expect({ ...regions }).toEqual({ polite: 'Saved', assertive: 'Could not save' });
  });

  it('sets the polite text and clears the assertive text for a polite message', () => {
    const frames = manualFrames();
    const { announce, regions } = createAnnouncer(frames);
    announce('Could not save', { assertive: true });
    frames.tick();
    announce('Saved', { assertive: false });
    expect(regions.assertive).toBe('');
    frames.tick();
    expect({ ...regions }).toEqual({ polite: 'Saved', assertive: '' });
    announce('Still there', { assertive: true });
    announce('Done');
    frames.tick();
    expect({ ...regions }).toEqual({ polite: 'Done', assertive: '' });
  });

  it('empties the region first and sets the text on the next frame, so a repeat is heard', () => {
    const frames = manualFrames();
    const { announce, regions } = createAnnouncer(frames);
    const seen: string[] = [];
    announce('Key rejected', { assertive: true });
    frames.tick();
    seen.push(regions.assertive);
    announce('Key rejected', { assertive: true });
    seen.push(regions.assertive);
    frames.tick();
    seen.push(regions.assertive);
    expect(seen).toEqual(['Key rejected', '', 'Key rejected']);
  });

  it('lets the last of several messages in one frame win', () => {
    const frames = manualFrames();
    const { announce, regions } = createAnnouncer(frames);
    announce('First');
    announce('Second');
    frames.tick();
    expect(regions.polite).toBe('Second');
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
    await frame();
    await nextTick();
    expect([polite.text(), assertive.text()]).toEqual(['Connected', 'Key rejected']);

    // The same text again: the region is emptied in the DOM before it comes back.
    announce('Key rejected', { assertive: true });
    await nextTick();
    expect(assertive.text()).toBe('');
    await frame();
    await nextTick();
    expect(assertive.text()).toBe('Key rejected');

    announce('Retrying');
    await frame();
    await nextTick();
    expect([polite.text(), assertive.text()]).toEqual(['Retrying', '']);
    for (const region of [polite, assertive]) expect(region.classes()).toContain('visually-hidden');
  });
});
