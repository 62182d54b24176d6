// Under WebDriver automation only, the real-app tests reach the state store and the account
// session from the page (both sit on the host bridge the page already exposes), and the
// benchmarks time page work. Nothing here carries a secret. The timing code loads with the
// route chunk of the screens it times, when a benchmark first calls it, so the entry script
// does not carry it for every start-up.

import { cachedClaims } from './account/claims';
import { getAccountSession } from './account/session_instance';
import type { IngestionTiming } from './onboarding/sources/ingestion_timing';
import { platform } from './platform/index';
import type { CapListTiming, timeCapList } from './workspace/cap_list_timing';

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
    timeSampleIngestion: async (): Promise<IngestionTiming> => (await import('./setup_screens')).timeSampleIngestion(),
    timeCapList: async (...args: Parameters<typeof timeCapList>): Promise<CapListTiming> => (await import('./workspace_screens')).timeCapList(...args),
  });
}
