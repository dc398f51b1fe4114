import type { Invoke } from '../commands';
import { errorText } from '../logic/errors';
import type { MonitorEntry, ProtocolEvent, SessionStatus } from '../types';
import type { LogStore } from './logStore';
import type { Operations } from './operations';
import { POLL_MS } from './supervision';

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const globalTimers: Timers = {
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

/**
 * The periodic refresh: every 800 ms the status, the events and the monitor entries, asked for
 * at once. Drained entries go to `logs`, the status to `onStatus`; a failed periodic refresh
 * shows the banner and the timer keeps running.
 */
export class Poller {
  private handle: unknown = null;
  /** The refresh in flight; refreshes run one after another so batches keep their order. */
  private refreshing: Promise<void> | null = null;

  constructor(
    private readonly invoke: Invoke,
    private readonly timers: Timers,
    private readonly logs: LogStore,
    private readonly operations: Operations,
    private readonly onStatus: (status: SessionStatus) => void,
  ) {}

  /** Whether the poll timer runs (between page load and unload, or until another tab took over). */
  get running(): boolean {
    return this.handle !== null;
  }

  start(): void {
    if (this.handle !== null) return;
    this.handle = this.timers.setInterval(() => void this.poll(), POLL_MS);
  }

  stop(): void {
    if (this.handle !== null) this.timers.clearInterval(this.handle);
    this.handle = null;
  }

  async poll(): Promise<void> {
    if (this.refreshing) return; // the previous poll is still waiting for the core
    try {
      await this.refresh();
    } catch (error) {
      // Supervision stopped meanwhile (another browser tab took over, which its own notice
      // says): the failed calls are not a problem of this page.
      if (!this.running) return;
      this.operations.showBanner('Status refresh failed', errorText(error));
    }
  }

  /**
   * Asks for status, events and monitor entries at once. Whatever arrived is kept even when
   * another of the three calls failed, since a drain removes its entries from the core; the
   * first failure is then passed on.
   */
  async refresh(): Promise<void> {
    while (this.refreshing) await this.refreshing.catch(() => undefined);
    const run = this.refreshOnce();
    this.refreshing = run;
    try {
      await run;
    } finally {
      if (this.refreshing === run) this.refreshing = null;
    }
  }

  private async refreshOnce(): Promise<void> {
    const [status, events, monitor] = await Promise.allSettled([
      this.invoke('session_status'),
      this.invoke('drain_events').then((v) => list<ProtocolEvent>(v, 'drain_events')),
      this.invoke('drain_monitor').then((v) => list<MonitorEntry>(v, 'drain_monitor')),
    ]);
    this.logs.add(
      events.status === 'fulfilled' ? events.value : [],
      monitor.status === 'fulfilled' ? monitor.value : [],
    );
    if (status.status === 'fulfilled') this.onStatus(status.value);
    for (const result of [status, events, monitor]) {
      if (result.status === 'rejected') throw result.reason;
    }
  }
}

/** The answer of a command that returns a list, checked to be one. */
export function list<T>(value: unknown, cmd: string): T[] {
  if (!Array.isArray(value)) throw `${cmd} answered something other than a list`;
  return value as T[];
}
