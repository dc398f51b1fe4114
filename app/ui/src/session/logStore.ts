import { NO_TRAFFIC, TrafficLog, type Traffic } from '../logic/traffic';
import type { EventItem, MonitorEntry, MonitorItem, ProtocolEvent, Stored } from '../types';
import { Store } from './store';

export const EVENT_LIMIT = 250;
export const MONITOR_LIMIT = 1000;

export interface LogState {
  /** Newest first. */
  events: readonly EventItem[];
  /** Batches in arrival order, each batch newest first. */
  monitor: readonly MonitorItem[];
  /** Entries the lists dropped to stay within their limits since they were last cleared. */
  eventsDropped: number;
  monitorDropped: number;
  /** The traffic strip's figures, from every drained batch. */
  traffic: Traffic;
}

/** The event and monitor lists the page keeps from what the refreshes drained. */
export class LogStore extends Store<LogState> {
  private nextId = 1;
  private readonly trafficLog = new TrafficLog();
  private readonly now: () => number;

  constructor(now: () => number = Date.now) {
    super({ events: [], monitor: [], eventsDropped: 0, monitorDropped: 0, traffic: NO_TRAFFIC });
    this.now = now;
  }

  /** Adds one refresh's drained entries; each gets an id that stays the same for its life. */
  add(events: readonly ProtocolEvent[], monitor: readonly MonitorEntry[]): void {
    const trafficChanged = this.trafficLog.add(events, monitor, this.now());
    if (events.length === 0 && monitor.length === 0 && !trafficChanged) return;
    const s = this.getState();
    const eventsOver = Math.max(0, s.events.length + events.length - EVENT_LIMIT);
    const monitorOver = Math.max(0, s.monitor.length + monitor.length - MONITOR_LIMIT);
    this.replace({
      events: events.length === 0 ? s.events : events.map((e) => this.stamp(e)).concat(s.events).slice(0, EVENT_LIMIT),
      monitor: monitor.length === 0 ? s.monitor : s.monitor.concat(monitor.map((e) => this.stamp(e))).slice(-MONITOR_LIMIT),
      eventsDropped: s.eventsDropped + eventsOver,
      monitorDropped: s.monitorDropped + monitorOver,
      traffic: trafficChanged ? this.trafficLog.snapshot() : s.traffic,
    });
  }

  clearEvents(): void {
    this.patch({ events: [], eventsDropped: 0 });
  }

  clearMonitor(): void {
    this.patch({ monitor: [], monitorDropped: 0 });
  }

  private stamp<T extends object>(entry: T): Stored<T> {
    return { ...entry, id: this.nextId++ };
  }
}
