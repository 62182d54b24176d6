// A navigation whose set-up progress could not be read. Without it the window would stay
// empty, with nothing on screen to start the next navigation from.

import { ref } from 'vue';

/** The full path of the navigation that failed, or null. */
export const failedNavigation = ref<string | null>(null);
