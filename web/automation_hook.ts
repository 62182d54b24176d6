// Under WebDriver automation only, the real-app tests reach the state store and the account
// session from the page. Both sit on the host bridge the page already exposes; nothing here
// carries a secret.

import { cachedClaims } from './account/claims';
import { getAccountSession } from './account/session_instance';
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
  });
}
