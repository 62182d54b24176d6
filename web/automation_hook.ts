// Under WebDriver automation only, the real-app tests reach the state store and the account
// session from the page (both sit on the host bridge the page already exposes), and the
// benchmarks time page work. Nothing here carries a secret.

import { cachedClaims } from './account/claims';
import { getAccountSession } from './account/session_instance';
import { timeSampleIngestion } from './onboarding/sources/ingestion_timing';
import { platform } from './platform/index';

declare global {
  interface Window {
    __ORVEX_AUTOMATION__?: unknown;
  }
}

export function exposeForAutomation(): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  window.__ORVEX_AUTOMATION__ = Object.freeze({
    store: platform.store,
    accountSession: getAccountSession,
    cachedClaims: () => cachedClaims(),
    timeSampleIngestion,
  });
}
