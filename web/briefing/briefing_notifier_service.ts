// Runs the briefing notifier while the page lives (window hidden in the tray included): a
// check at start, one a minute, and one on every view the workspace reads. A timed check
// reads the runtime's view only when the schedule it last saw says a briefing moment is
// waiting, or when it knows no schedule yet.

import type { KvStore } from '../platform/kv_store';
import { decideBriefing, latestBriefing, localDay, needsMeSummary, type BriefingSchedule, type NotificationText } from './briefing_notifier';

/** The last day whose briefing was handled (YYYY-MM-DD). */
export const BRIEFING_NOTIFIED_KEY = ['briefing', 'notified-day'] as const;
/** The settings screen's switch: false turns the notification off; absent counts as on. */
export const BRIEFING_NOTIFICATION_SETTING_KEY = ['settings', 'briefing-notification'] as const;

export const CHECK_EVERY_MS = 60_000;
/** A view without needs_me (set-up still running, say) is read again only after this long. */
export const NO_SCHEDULE_RECHECK_MS = 30 * 60_000;

export interface BriefingNotifierPorts {
  store: KvStore;
  readView: () => Promise<unknown>;
  show: (notification: NotificationText) => Promise<void>;
  now?: () => Date;
}

export interface BriefingNotifier {
  /** One check; concurrent calls share the one running. */
  check(): Promise<void>;
  /** A check on a view read elsewhere (none of its own read). */
  noteView(view: unknown): Promise<void>;
  /** Checks now and then every `everyMs`; answers the function that stops it. */
  start(everyMs?: number): () => void;
}

async function readOr(store: KvStore, key: readonly string[], fallback: unknown): Promise<unknown> {
  try {
    return (await store.get(key)) ?? fallback;
  } catch {
    return fallback; // an unreadable value must not stop the briefing for good
  }
}

/** Whether the notification is on (the setting's stored value, or on when none is stored). */
export async function briefingNotificationEnabled(store: KvStore): Promise<boolean> {
  return (await readOr(store, BRIEFING_NOTIFICATION_SETTING_KEY, true)) !== false;
}

export function createBriefingNotifier({ store, readView, show, now = () => new Date() }: BriefingNotifierPorts): BriefingNotifier {
  let schedule: BriefingSchedule | null = null;
  let running: Promise<void> | null = null;
  let quietUntil = 0; // while no view brought a schedule, no read before this time

  async function checkOnce(given?: { view: unknown }): Promise<void> {
    const stored = await readOr(store, BRIEFING_NOTIFIED_KEY, null);
    const lastDay = typeof stored === 'string' ? stored : null;
    let view = given?.view;
    if (given === undefined) {
      if (schedule !== null && lastDay !== null) {
        const moment = latestBriefing(schedule, now());
        if (moment === null || localDay(moment) <= lastDay) return;
      }
      if (schedule === null && now().getTime() < quietUntil) return;
      try {
        view = await readView();
      } catch {
        return; // the runtime is starting or down: the next check asks again
      }
    }
    const needsMe = needsMeSummary(view);
    if (needsMe === null) {
      quietUntil = now().getTime() + NO_SCHEDULE_RECHECK_MS;
      return;
    }
    schedule = needsMe.schedule;
    const decision = decideBriefing({ now: now(), needsMe, enabled: await briefingNotificationEnabled(store), lastDay });
    if (decision === null) return;
    // Recorded before it is shown: whatever happens to the notification, it is not repeated.
    await store.set(BRIEFING_NOTIFIED_KEY, decision.day);
    if (decision.notification !== null) await show(decision.notification).catch(() => undefined);
  }

  // One check at a time: a call while one runs shares it.
  function run(given?: { view: unknown }): Promise<void> {
    running ??= checkOnce(given)
      .catch(() => undefined)
      .finally(() => (running = null));
    return running;
  }

  const check = () => run();
  const noteView = (view: unknown) => run({ view });

  function start(everyMs = CHECK_EVERY_MS): () => void {
    void check();
    const timer = setInterval(() => void check(), everyMs);
    return () => clearInterval(timer);
  }

  return { check, noteView, start };
}
