// The page's one Platform, chosen once when this module loads: native when the host's bridge
// is present, the browser preview otherwise. A production build without the bridge is not a
// preview: it is missing its host, and the page shows the fatal screen instead of the app.

import { nativeHost } from './host';
import { createNativePlatform } from './native_platform';
import type { Platform } from './platform';
import { createWebPlatform } from './web_platform';

/** True when the page runs inside the native host (checked once, at load). */
export const insideHost: boolean = nativeHost() !== null;

export type PageKind = 'native' | 'preview' | 'host-missing';

/** What the page runs as: in the host, as the development preview, or (built for production, outside the host) nothing. */
export function pageKind(bridgePresent: boolean, productionBuild: boolean): PageKind {
  if (bridgePresent) return 'native';
  return productionBuild ? 'host-missing' : 'preview';
}

/** True for a production build opened without the host's bridge. */
export const hostMissing: boolean = pageKind(insideHost, import.meta.env.PROD) === 'host-missing';

export const platform: Platform = insideHost ? createNativePlatform() : createWebPlatform();
