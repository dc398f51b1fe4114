import { describe, expect, it } from 'vitest';
import { event, note } from '../test/factories';
import { ROUND_TRIPS_KEPT, TRAFFIC_SECONDS, TrafficLog, sparkPoints, trafficSummary } from './traffic';

const T = 1_700_000_000_000; // a whole second
const at = (ms: number) => String(T + ms);
const wire = (direction: string, record: string, protocol: string, ms: number, requestId: string | null = null) =>
  note({ category: 'transport', direction, record, protocol, at: at(ms), requestId });

describe('traffic log', () => {
  it('counts received and published messages per second of the last two minutes', () => {
    const log = new TrafficLog();
    log.add(
      [
        event({ kind: 'message', at: at(900) }),
        event({ kind: 'message', at: at(100) }),
        event({ kind: 'published', at: at(-500) }),
        event({ kind: 'pong', at: at(0) }),
        event({ kind: 'message', at: at(-TRAFFIC_SECONDS * 1000) }), // before the window
        event({ kind: 'message', at: 'not a time' }),
      ],
      [],
      T + 999,
    );
    let t = log.snapshot();
    expect(t.received).toHaveLength(TRAFFIC_SECONDS);
    expect(t.received.slice(-2)).toEqual([0, 2]);
    expect(t.published.slice(-2)).toEqual([1, 0]);

    // Three seconds later the window has moved on by three.
    log.add([], [], T + 3_000);
    t = log.snapshot();
    expect(t.received.slice(-5)).toEqual([0, 2, 0, 0, 0]);
    expect(t.published.slice(-5)).toEqual([1, 0, 0, 0, 0]);
    // Long after, everything has left the window, and a quiet window reports no change.
    expect(log.add([], [], T + 1_000_000)).toBe(true);
    expect(log.snapshot().received.every((n) => n === 0)).toBe(true);
    expect(log.add([], [], T + 2_000_000)).toBe(false);
  });

  it('pairs each PONG with its PING: TCP by request, UDP in order; batches come newest first', () => {
    const log = new TrafficLog();
    // One batch, newest first, as drain_monitor answers it.
    log.add(
      [],
      [
        wire('received', 'PONG', 'udp', 30),
        wire('received', 'PONG', 'tcp', 19, 'r2'),
        wire('received', 'PONG', 'tcp', 12, 'r1'),
        wire('sent', 'PING', 'udp', 11),
        wire('sent', 'PING', 'tcp', 10, 'r2'),
        wire('sent', 'PING', 'tcp', 5, 'r1'),
        wire('received', 'PONG', 'tcp', 4, 'unknown'),
      ],
      T,
    );
    expect(log.snapshot().roundTrips.map((r) => `${r.protocol} ${r.ms}`)).toEqual(['tcp 7', 'tcp 9', 'udp 19']);
    expect(trafficSummary(log.snapshot())).toBe(
      'Last two minutes: 0 messages received (at most 0 per second), 0 published (at most 0 per second). ' +
        'TCP ping round trips: 7 ms, 9 ms. UDP ping round trips: 19 ms.',
    );
  });

  it('keeps a few round trips per protocol', () => {
    const log = new TrafficLog();
    const batch = [];
    for (let i = 0; i < 100; i++) batch.push(wire('received', 'PONG', 'udp', 2 * i + 1), wire('sent', 'PING', 'udp', 2 * i));
    batch.push(wire('received', 'PONG', 'tcp', -1), wire('sent', 'PING', 'tcp', -2)); // the oldest of the batch
    log.add([], batch, T);
    const trips = log.snapshot().roundTrips;
    expect(trips.filter((r) => r.protocol === 'udp')).toHaveLength(ROUND_TRIPS_KEPT);
    // Many UDP pings did not push out the one TCP ping.
    expect(trips.filter((r) => r.protocol === 'tcp')).toHaveLength(1);
  });

  it('draws a series as points from left to right, the highest value at the top', () => {
    expect(sparkPoints([0, 2, 1], 2, 100, 10)).toBe('0,9 50,1 100,5');
    expect(sparkPoints([], 1, 100, 10)).toBe('');
    // Another length or box right after: the columns follow it.
    expect(sparkPoints([1, 1, 0, 1], 1, 30, 10)).toBe('0,1 10,1 20,9 30,1');
    expect(sparkPoints([1, 0, 1, 0], 1, 60, 10)).toBe('0,1 20,9 40,1 60,9');
  });
});
