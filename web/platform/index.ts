// The page's one Platform, chosen once when this module loads: native when the host's bridge
// is present, the browser preview otherwise.

import { nativeHost } from './host';
import { createNativePlatform } from './native_platform';
import type { Platform } from './platform';
import { createWebPlatform } from './web_platform';

/** True when the page runs inside the native host (checked once, at load). */
export const insideHost: boolean = nativeHost() !== null;

export const platform: Platform = insideHost ? createNativePlatform() : createWebPlatform();
