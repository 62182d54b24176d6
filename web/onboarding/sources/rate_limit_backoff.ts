// Waiting out a rate limit: until the time the refusal names when it names one, else
// exponential delays with jitter; and one pause shared by every request of a read, so the
// requests in flight back off together instead of each hitting the limit again.

export interface BackoffOptions {
  sleep?: (ms: number) => Promise<void>;
  /** A number in [0, 1); Math.random by default. */
  random?: () => number;
  /** The first delay before jitter (1 s). */
  baseMs?: number;
  /** No delay grows past this (60 s). */
  capMs?: number;
  /** The clock a named retry time is measured against (Date.now). */
  now?: () => number;
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class RateLimitBackoff {
  private pause: Promise<void> | null = null;
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly random: () => number;
  private readonly baseMs: number;
  private readonly capMs: number;
  private readonly now: () => number;

  constructor(options: BackoffOptions = {}) {
    this.sleep = options.sleep ?? defaultSleep;
    this.random = options.random ?? Math.random;
    this.baseMs = options.baseMs ?? 1_000;
    this.capMs = options.capMs ?? 60_000;
    this.now = options.now ?? Date.now;
  }

  /**
   * The delay after the `attempt`-th refusal in a row (0 first). Until `retryAtMs` when the
   * refusal named a time, plus up to a tenth of the first delay so that readers do not all
   * return at once; else half fixed, half random.
   */
  delayMs(attempt: number, retryAtMs: number | null = null): number {
    if (retryAtMs !== null) return Math.round(Math.min(this.capMs, Math.max(0, retryAtMs - this.now())) + (this.baseMs / 10) * this.random());
    const full = Math.min(this.capMs, this.baseMs * 2 ** attempt);
    return Math.round(full / 2 + (full / 2) * this.random());
  }

  /** Starts a pause for a refusal unless one is already running. */
  refused(attempt: number, retryAtMs: number | null = null): void {
    if (this.pause !== null) return;
    this.pause = this.sleep(this.delayMs(attempt, retryAtMs)).finally(() => {
      this.pause = null;
    });
  }

  /** Resolves once no pause is running. */
  async ready(): Promise<void> {
    while (this.pause !== null) await this.pause;
  }
}
