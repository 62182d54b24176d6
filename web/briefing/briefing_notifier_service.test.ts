import { describe, expect, it, vi } from 'vitest';
import { MemoryKvStore } from '../platform/memory_kv_store';
import type { NotificationText } from './briefing_notifier';
import { BRIEFING_NOTIFICATION_SETTING_KEY, BRIEFING_NOTIFIED_KEY, createBriefingNotifier } from './briefing_notifier_service';

// 2026-12-14 is a Monday; the schedule is Weekdays at 07:30, local time.
const at = (day: number, hour: number, minute = 0) => new Date(2026, 11, day, hour, minute);
const view = (reasons: string[], time = '07:30') => ({
  identities: [],
  needs_me: {
    today: '2024-04-01',
    as_of_fixed: true,
    schedule: { days: 'Weekdays', time },
    next_briefing: '2024-04-02T07:30',
    items: reasons.map((reason, i) => ({
      id: `i${i}`,
      rule: 'broken_commitment',
      kind: 'you_owe',
      reason,
      people: [],
      project: null,
      due_date: '',
      commitment_ref: '',
      quotes: [],
    })),
  },
});

/** A notifier over a real in-memory store, a view the test sets, and a clock it moves. */
function harness(options: { lastDay?: string; enabled?: boolean; reasons?: string[]; store?: MemoryKvStore } = {}) {
  const store = options.store ?? new MemoryKvStore();
  const state = { now: at(14, 9), view: view(options.reasons ?? ['You owe Ada the launch deck', 'Chase Grace']) as unknown, down: false };
  const shown: NotificationText[] = [];
  const readView = vi.fn(async () => {
    if (state.down) throw new Error('qz runtime not started');
    return state.view;
  });
  const show = vi.fn(async (notification: NotificationText) => void shown.push(notification));
  const notifier = createBriefingNotifier({ store, readView, show, now: () => state.now });
  const ready = (async () => {
    if (options.lastDay !== undefined) await store.set(BRIEFING_NOTIFIED_KEY, options.lastDay);
    if (options.enabled !== undefined) await store.set(BRIEFING_NOTIFICATION_SETTING_KEY, options.enabled);
  })();
  return { store, state, shown, readView, show, notifier, ready };
}

describe('the briefing notifier', () => {
  it('shows a briefing missed while the app was closed once at start, and not again after a restart', async () => {
    const first = harness({ lastDay: '2026-12-11' });
    await first.ready;
    await first.notifier.check();
    expect(first.shown).toEqual([{ summary: '2 items need you today', body: 'You owe Ada the launch deck', route: '/briefing' }]);
    expect(await first.store.get(BRIEFING_NOTIFIED_KEY)).toBe('2026-12-14');

    await first.notifier.check();
    const restarted = harness({ store: first.store });
    await restarted.notifier.check();
    expect(first.shown).toHaveLength(1);
    expect(restarted.shown).toEqual([]);
  });

  it('waits for the time, shows at it, and reads the view only when a briefing is due', async () => {
    const { state, shown, readView, notifier, ready } = harness({ lastDay: '2026-12-11' });
    await ready;
    state.now = at(14, 7, 0);
    await notifier.check(); // learns the schedule: nothing due before 07:30
    state.now = at(14, 7, 29);
    await notifier.check();
    expect(shown).toEqual([]);
    expect(readView).toHaveBeenCalledTimes(1);

    state.now = at(14, 7, 30);
    await notifier.check();
    expect(shown.map((n) => n.summary)).toEqual(['2 items need you today']);
    state.now = at(14, 7, 31);
    await notifier.check();
    expect(shown).toHaveLength(1);
    expect(readView).toHaveBeenCalledTimes(2);
  });

  it('decides on a view the workspace read, without a read of its own, and follows its schedule', async () => {
    const { state, shown, readView, notifier, ready } = harness({ lastDay: '2026-12-11' });
    await ready;
    state.now = at(14, 7, 0);
    await notifier.check(); // 07:30 known
    await notifier.noteView(view(['Decide on the venue'], '06:45'));
    expect(shown).toEqual([{ summary: '1 item needs you today', body: 'Decide on the venue', route: '/briefing' }]);
    await notifier.noteView(view(['Decide on the venue'], '06:45'));
    await notifier.check();
    expect(shown).toHaveLength(1);
    expect(readView).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['nothing needs the user', { reasons: [] }],
    ['the setting is off', { enabled: false }],
  ])('shows nothing when %s, and counts the day as handled', async (_case, options) => {
    const { store, shown, notifier, ready } = harness({ lastDay: '2026-12-11', ...options });
    await ready;
    await notifier.check();
    expect(shown).toEqual([]);
    expect(await store.get(BRIEFING_NOTIFIED_KEY)).toBe('2026-12-14');
  });

  it('shows nothing for a briefing before its first run on this profile', async () => {
    const { store, shown, notifier } = harness();
    await notifier.check();
    expect(shown).toEqual([]);
    expect(await store.get(BRIEFING_NOTIFIED_KEY)).toBe('2026-12-14');
  });

  it('asks again while the runtime is down, and shows once it answers', async () => {
    const { state, store, shown, notifier, ready } = harness({ lastDay: '2026-12-11' });
    await ready;
    state.down = true;
    await notifier.check();
    expect(await store.get(BRIEFING_NOTIFIED_KEY)).toBe('2026-12-11');
    state.down = false;
    await notifier.check();
    expect(shown).toHaveLength(1);
  });

  it('does not repeat a notification the desktop failed to show', async () => {
    const { show, notifier, ready } = harness({ lastDay: '2026-12-11' });
    await ready;
    show.mockRejectedValueOnce(new Error('no desktop notification service answered'));
    await notifier.check();
    await notifier.check();
    expect(show).toHaveBeenCalledTimes(1);
  });

  it('shows nothing for a view without needs_me, and reads such a view only every half hour', async () => {
    const { state, store, shown, readView, notifier, ready } = harness({ lastDay: '2026-12-11' });
    await ready;
    state.view = { identities: [] };
    await notifier.check();
    state.now = at(14, 9, 29);
    await notifier.check();
    expect(readView).toHaveBeenCalledTimes(1);
    expect(shown).toEqual([]);
    expect(await store.get(BRIEFING_NOTIFIED_KEY)).toBe('2026-12-11');

    state.view = view(['Chase Grace']);
    state.now = at(14, 9, 30);
    await notifier.check();
    expect(shown.map((n) => n.body)).toEqual(['Chase Grace']);
  });
});
