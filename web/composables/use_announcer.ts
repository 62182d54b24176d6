// Screen-reader announcements. `LiveRegions` renders the two texts in live regions; screens
// call `announce`, and failures are announced assertively.

import { reactive, readonly } from 'vue';

export interface AnnouncerRegions {
  polite: string;
  assertive: string;
}

export interface AnnounceOptions {
  assertive?: boolean;
}

export interface Announcer {
  announce(message: string, options?: AnnounceOptions): void;
  readonly regions: Readonly<AnnouncerRegions>;
}

/** Runs `callback` on the next frame; answers a function that cancels it. */
export type FrameScheduler = (callback: () => void) => () => void;

const nextAnimationFrame: FrameScheduler = (callback) => {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(() => callback());
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(callback, 16);
  return () => clearTimeout(id);
};

/**
 * A separate announcer: an assertive message sets the assertive text only; a polite one sets
 * the polite text and clears the assertive text. A region is emptied first and given its text
 * on the next frame, so a message equal to the previous one is heard again.
 */
export function createAnnouncer(options: { nextFrame?: FrameScheduler } = {}): Announcer {
  const nextFrame = options.nextFrame ?? nextAnimationFrame;
  const regions = reactive<AnnouncerRegions>({ polite: '', assertive: '' });
  const pending: Record<keyof AnnouncerRegions, (() => void) | null> = { polite: null, assertive: null };

  function put(region: keyof AnnouncerRegions, message: string): void {
    pending[region]?.();
    regions[region] = '';
    pending[region] =
      message === ''
        ? null
        : nextFrame(() => {
            pending[region] = null;
            regions[region] = message;
          });
  }

  function announce(message: string, options: AnnounceOptions = {}): void {
    if (options.assertive === true) {
      put('assertive', message);
    } else {
      put('assertive', '');
      put('polite', message);
    }
  }
  return { announce, regions: readonly(regions) };
}

const appAnnouncer = createAnnouncer();

/** The application's one announcer, shared by every screen and by `LiveRegions`. */
export function useAnnouncer(): Announcer {
  return appAnnouncer;
}
