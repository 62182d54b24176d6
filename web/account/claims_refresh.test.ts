import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountSession } from './account_session';
import { nudgeClaimsRefresh, resetClaimsRefreshForTests, startClaimsRefresh } from './claims_refresh';

beforeEach(() => resetClaimsRefreshForTests());

// A fake clock, a hand-driven interval, a visibility switch and a counting session.
function scheduler() {
  const clock = { now: 1_000_000 };
  const ticks: (() => void)[] = [];
  const world = { visible: true };
  const ensureFreshClaims = vi.fn(async () => null);
  const session = vi.fn(async () => ({ ensureFreshClaims }) as unknown as AccountSession);
  const options = {
    now: () => clock.now,
    session,
    isVisible: () => world.visible,
    every: (run: () => void, ms: number) => {
      expect(ms).toBe(15 * 60 * 1000);
      ticks.push(run);
      return 1;
    },
  };
  const passes = async () => {
    await vi.waitFor(() => expect(session.mock.calls.length).toBe(ensureFreshClaims.mock.calls.length));
    return ensureFreshClaims.mock.calls.length;
  };
  return { clock, ticks, world, ensureFreshClaims, session, options, passes };
}

describe('claims refresh scheduler', () => {
  it('start-up runs one pass and counts as a nudge; a second start does nothing', async () => {
    const s = scheduler();
    startClaimsRefresh(s.options);
    startClaimsRefresh(s.options);
    expect(await s.passes()).toBe(1);
    expect(s.ensureFreshClaims).toHaveBeenCalledWith(15 * 60 * 1000);
    expect(s.ticks).toHaveLength(1);
    // The first navigation right after start-up runs no pass of its own.
    nudgeClaimsRefresh(s.options);
    expect(await s.passes()).toBe(1);
  });

  it('a nudge runs a pass only 60 s or more after the last nudge that ran', async () => {
    const s = scheduler();
    startClaimsRefresh(s.options);
    const steps: [number, number][] = [
      [59_999, 1], // 59.999 s after start-up: nothing
      [1, 2], // 60 s: a pass, and the 60 s start again
      [30_000, 2],
      [29_999, 2],
      [1, 3],
    ];
    for (const [advance, expected] of steps) {
      s.clock.now += advance;
      nudgeClaimsRefresh(s.options);
      expect(await s.passes()).toBe(expected);
    }
  });

  it('interval ticks run a pass only while the page is visible and do not move the nudge time', async () => {
    const s = scheduler();
    startClaimsRefresh(s.options);
    s.world.visible = false;
    s.ticks[0]!();
    expect(await s.passes()).toBe(1);
    s.world.visible = true;
    s.clock.now += 30_000;
    s.ticks[0]!();
    expect(await s.passes()).toBe(2);
    // Hidden pages still nudge on navigation.
    s.world.visible = false;
    s.clock.now += 30_000;
    nudgeClaimsRefresh(s.options);
    expect(await s.passes()).toBe(3);
  });

  it('swallows a failing session and a failing pass', async () => {
    const s = scheduler();
    s.session.mockRejectedValueOnce(new Error('cloud auth URL is not configured'));
    startClaimsRefresh(s.options);
    s.ensureFreshClaims.mockRejectedValueOnce(new Error('boom'));
    s.clock.now += 60_000;
    nudgeClaimsRefresh(s.options);
    await vi.waitFor(() => expect(s.ensureFreshClaims).toHaveBeenCalledTimes(1));
  });
});
