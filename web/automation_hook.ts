// Under WebDriver automation only, the real-app tests reach the state store and the account's
// claims from the page, and the benchmarks time page work. What the hook carries is exactly:
// the state store (set-up progress and records, settings: no credential is kept there), the
// cached claims, a refresh of the claims that answers them as plain data, and the two timers.
// It never hands out the account session: its Gmail access token and its credentialed
// requests stay behind it. The timing code loads with the route chunk of the screens it
// times, when a benchmark first calls it, so the entry script does not carry it for every
// start-up.

import { cachedClaims, type AccountClaims } from './account/claims';
import { getAccountSession } from './account/session_instance';
import type { IngestionTiming } from './onboarding/sources/ingestion_timing';
import type { KvStore } from './platform/kv_store';
import { platform } from './platform/index';
import type { CapListTiming, timeCapList } from './workspace/cap_list_timing';

declare global {
  interface Window {
    __ORVEX_AUTOMATION__?: AutomationHook;
  }
}

export interface AutomationHook {
  store: KvStore;
  cachedClaims(): AccountClaims | null;
  /** Fetches and verifies fresh claims (null when that fails); a copy, never the session. */
  refreshClaims(): Promise<AccountClaims | null>;
  timeSampleIngestion(): Promise<IngestionTiming>;
  timeCapList(...args: Parameters<typeof timeCapList>): Promise<CapListTiming>;
}

export interface AutomationSources {
  store: KvStore;
  session: () => Promise<{ refreshClaims(): Promise<AccountClaims | null> }>;
  cachedClaims: () => AccountClaims | null;
  timeSampleIngestion: AutomationHook['timeSampleIngestion'];
  timeCapList: AutomationHook['timeCapList'];
}

const defaultSources = (): AutomationSources => ({
  store: platform.store,
  session: getAccountSession,
  cachedClaims: () => cachedClaims(),
  timeSampleIngestion: async () => (await import('./setup_screens')).timeSampleIngestion(),
  timeCapList: async (...args) => (await import('./workspace_screens')).timeCapList(...args),
});

/** The hook over its sources: only values cross, never the objects that hold credentials. */
export function automationHook(sources: AutomationSources = defaultSources()): AutomationHook {
  const plain = <T>(value: T): T => (value === null ? value : structuredClone(value));
  return Object.freeze({
    store: sources.store,
    cachedClaims: () => sources.cachedClaims(),
    refreshClaims: async () => plain(await (await sources.session()).refreshClaims()),
    timeSampleIngestion: () => sources.timeSampleIngestion(),
    timeCapList: (...args: Parameters<typeof timeCapList>) => sources.timeCapList(...args),
  });
}

export function exposeForAutomation(): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  window.__ORVEX_AUTOMATION__ = automationHook();
}
