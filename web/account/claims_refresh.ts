// Keeps the cached claims fresh while the application is in use: a pass at start-up, one
// every 15 minutes while the page is visible, and one on navigation at most every 60 s.

import { CLAIMS_FRESHNESS_MS } from './account_session';
import { getAccountSession, type SessionFactory } from './session_instance';

export const REFRESH_INTERVAL_MS = 15 * 60 * 1000;
export const NUDGE_THROTTLE_MS = 60 * 1000;

export interface RefreshOptions {
  /** Starts a repeating timer; default setInterval. */
  every?: (run: () => void, ms: number) => unknown;
  /** Whether the page is visible; default document.visibilityState === "visible". */
  isVisible?: () => boolean;
  session?: SessionFactory;
  /** Epoch milliseconds. */
  now?: () => number;
}

let lastNudge = Number.NEGATIVE_INFINITY;
let interval: unknown = null;

/** One refresh pass; its outcome and every failure are ignored. */
async function refreshPass(session: SessionFactory): Promise<void> {
  try {
    await (await session()).ensureFreshClaims(CLAIMS_FRESHNESS_MS);
  } catch {
    // background work: nothing to report
  }
}

export function startClaimsRefresh(options: RefreshOptions = {}): void {
  if (interval !== null) return;
  const session = options.session ?? getAccountSession;
  const isVisible = options.isVisible ?? (() => typeof document !== 'undefined' && document.visibilityState === 'visible');
  const every = options.every ?? ((run, ms) => setInterval(run, ms));
  // Start-up counts as a nudge: the first navigation right after it runs no pass of its own.
  lastNudge = (options.now ?? Date.now)();
  void refreshPass(session);
  interval =
    every(() => {
      if (isVisible()) void refreshPass(session);
    }, REFRESH_INTERVAL_MS) ?? true;
}

/** Runs a pass unless one was nudged less than 60 s ago; never waits for it. */
export function nudgeClaimsRefresh(options: Pick<RefreshOptions, 'now' | 'session'> = {}): void {
  const now = (options.now ?? Date.now)();
  if (now - lastNudge < NUDGE_THROTTLE_MS) return;
  lastNudge = now;
  void refreshPass(options.session ?? getAccountSession);
}

/** Forgets the scheduler's state; for tests. */
export function resetClaimsRefreshForTests(): void {
  lastNudge = Number.NEGATIVE_INFINITY;
  interval = null;
}
