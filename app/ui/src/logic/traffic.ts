// The traffic strip's figures: messages received and published per second over the last two
// minutes, and the last ping round trips. Fed with every drained batch, since at a busy rate the
// event list itself holds only the last second or two. Bounded: one counter pair per second of
// the window and a few round trips.
import type { MonitorEntry, ProtocolEvent } from '../types';

export const TRAFFIC_SECONDS = 120;
/** Round trips kept per protocol. */
export const ROUND_TRIPS_KEPT = 4;
/** PINGs waiting for their PONG; older ones are forgotten (their PONG never came). */
const PENDING_PINGS = 16;

export type PingProtocol = 'tcp' | 'udp';

export interface RoundTrip {
  protocol: PingProtocol;
  ms: number;
  /** When the PONG arrived, ms since the epoch. */
  at: number;
}

export interface Traffic {
  /** The last second of the window, whole seconds since the epoch. */
  end: number;
  /** Per second of the window, oldest first: messages received and published. */
  received: readonly number[];
  published: readonly number[];
  /** Newest last. */
  roundTrips: readonly RoundTrip[];
}

export const NO_TRAFFIC: Traffic = { end: 0, received: [], published: [], roundTrips: [] };

function millis(at: string): number | null {
  const n = Number(at);
  return Number.isFinite(n) ? n : null;
}

export class TrafficLog {
  private end = 0; // newest second counted
  private readonly received = new Array<number>(TRAFFIC_SECONDS).fill(0);
  private readonly published = new Array<number>(TRAFFIC_SECONDS).fill(0);
  private roundTrips: RoundTrip[] = [];
  /** Sent PINGs by protocol: TCP ones by requestId, UDP ones in order. */
  private readonly pings: { key: string | null; protocol: PingProtocol; at: number }[] = [];

  /**
   * Counts one refresh's drained events and monitor entries (each batch newest first) at
   * `nowMs`. Returns whether anything the strip shows changed.
   */
  add(events: readonly ProtocolEvent[], monitor: readonly MonitorEntry[], nowMs: number): boolean {
    let changed = this.advance(Math.floor(nowMs / 1000));
    for (const e of events) {
      const counter = e.kind === 'message' ? this.received : e.kind === 'published' ? this.published : null;
      const at = counter && millis(e.at);
      if (counter === null || at === null) continue;
      const age = this.end - Math.floor(at / 1000);
      if (age < 0 || age >= TRAFFIC_SECONDS) continue;
      counter[TRAFFIC_SECONDS - 1 - age]! += 1;
      changed = true;
    }
    for (let i = monitor.length - 1; i >= 0; i--) {
      if (this.notePing(monitor[i]!)) changed = true;
    }
    return changed;
  }

  snapshot(): Traffic {
    return { end: this.end, received: [...this.received], published: [...this.published], roundTrips: [...this.roundTrips] };
  }

  /** Moves the window so that it ends at `second`. */
  private advance(second: number): boolean {
    if (second <= this.end) return false;
    const shift = Math.min(second - this.end, TRAFFIC_SECONDS);
    // A window of zeros looks the same wherever it ends: a quiet session redraws nothing.
    const visible = this.received.some((n) => n > 0) || this.published.some((n) => n > 0);
    for (const counter of [this.received, this.published]) {
      counter.splice(0, shift);
      for (let i = 0; i < shift; i++) counter.push(0);
    }
    this.end = second;
    return visible;
  }

  private notePing(entry: MonitorEntry): boolean {
    if (entry.category !== 'transport' || (entry.protocol !== 'tcp' && entry.protocol !== 'udp')) return false;
    const at = millis(entry.at);
    if (at === null) return false;
    const protocol = entry.protocol;
    const key = protocol === 'tcp' ? entry.requestId : null;
    if (entry.direction === 'sent' && entry.record === 'PING') {
      this.pings.push({ key, protocol, at });
      if (this.pings.length > PENDING_PINGS) this.pings.shift();
      return false;
    }
    if (entry.direction !== 'received' || entry.record !== 'PONG') return false;
    const i = this.pings.findIndex((p) => p.protocol === protocol && (protocol === 'udp' || p.key === key));
    if (i < 0) return false;
    const [ping] = this.pings.splice(i, 1);
    this.roundTrips.push({ protocol, ms: Math.max(0, at - ping!.at), at });
    // Each protocol keeps its own last few: many TCP pings never push out the UDP ones.
    if (this.roundTrips.filter((r) => r.protocol === protocol).length > ROUND_TRIPS_KEPT) {
      this.roundTrips.splice(
        this.roundTrips.findIndex((r) => r.protocol === protocol),
        1,
      );
    }
    return true;
  }
}

/** The figures of the strip in words, for screen readers. */
export function trafficSummary(t: Traffic): string {
  const sum = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0);
  const peak = (xs: readonly number[]) => xs.reduce((a, b) => Math.max(a, b), 0);
  const parts = [
    `Last two minutes: ${sum(t.received)} messages received (at most ${peak(t.received)} per second), ` +
      `${sum(t.published)} published (at most ${peak(t.published)} per second).`,
  ];
  for (const protocol of ['tcp', 'udp'] as const) {
    const times = t.roundTrips.filter((r) => r.protocol === protocol).map((r) => `${r.ms} ms`);
    parts.push(`${protocol.toUpperCase()} ping round trips: ${times.length > 0 ? times.join(', ') : 'none yet'}.`);
  }
  return parts.join(' ');
}

// The x of each point depends only on the series' length and the box: kept for the last box drawn.
let columns: { key: string; xs: string[] } = { key: '', xs: [] };

/** SVG polyline points for a series drawn in a box of `width` × `height`, oldest at the left. */
export function sparkPoints(series: readonly number[], max: number, width: number, height: number): string {
  if (series.length === 0) return '';
  const step = series.length > 1 ? width / (series.length - 1) : 0;
  const scale = max > 0 ? (height - 2) / max : 0;
  const key = `${series.length} ${width}`;
  if (columns.key !== key) columns = { key, xs: series.map((_, i) => `${+(i * step).toFixed(1)}`) };
  const { xs } = columns;
  // Most seconds share a few values (often 0): each value's y is worked out once.
  const ys = new Map<number, string>();
  let points = '';
  for (let i = 0; i < series.length; i++) {
    const v = series[i]!;
    let y = ys.get(v);
    if (y === undefined) {
      y = `${+(height - 1 - v * scale).toFixed(1)}`;
      ys.set(v, y);
    }
    points += `${i === 0 ? '' : ' '}${xs[i]},${y}`;
  }
  return points;
}
