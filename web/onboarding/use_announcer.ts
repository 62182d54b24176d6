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

/**
 * A separate announcer: an assertive message sets the assertive text only; a polite one sets
 * the polite text and clears the assertive text.
 */
export function createAnnouncer(): Announcer {
  const regions = reactive<AnnouncerRegions>({ polite: '', assertive: '' });
  function announce(message: string, options: AnnounceOptions = {}): void {
    if (options.assertive === true) {
      regions.assertive = message;
    } else {
      regions.polite = message;
      regions.assertive = '';
    }
  }
  return { announce, regions: readonly(regions) };
}

const appAnnouncer = createAnnouncer();

/** The application's one announcer, shared by every screen and by `LiveRegions`. */
export function useAnnouncer(): Announcer {
  return appAnnouncer;
}
