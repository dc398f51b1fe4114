import type { EventItem, MonitorEntry, MonitorItem, ProtocolEvent, Stored } from '../types';
import { Store } from './store';

export const EVENT_LIMIT = 250;
export const MONITOR_LIMIT = 1000;

export interface LogState {
  /** Newest first. */
  events: readonly EventItem[];
  /** Batches in arrival order, each batch newest first. */
  monitor: readonly MonitorItem[];
}

/** The event and monitor lists the page keeps from what the refreshes drained. */
export class LogStore extends Store<LogState> {
  private nextId = 1;

  constructor() {
    super({ events: [], monitor: [] });
  }

  /** Adds one refresh's drained entries; each gets an id that stays the same for its life. */
  add(events: readonly ProtocolEvent[], monitor: readonly MonitorEntry[]): void {
    if (events.length === 0 && monitor.length === 0) return;
    const s = this.getState();
    this.replace({
      events: events.length === 0 ? s.events : events.map((e) => this.stamp(e)).concat(s.events).slice(0, EVENT_LIMIT),
      monitor: monitor.length === 0 ? s.monitor : s.monitor.concat(monitor.map((e) => this.stamp(e))).slice(-MONITOR_LIMIT),
    });
  }

  clearEvents(): void {
    this.patch({ events: [] });
  }

  clearMonitor(): void {
    this.patch({ monitor: [] });
  }

  private stamp<T extends object>(entry: T): Stored<T> {
    return { ...entry, id: this.nextId++ };
  }
}
