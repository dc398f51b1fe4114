import { describe, expect, it } from 'vitest';
import { event, note } from '../test/factories';
import { EVENT_LIMIT, LogStore, MONITOR_LIMIT } from './logStore';

describe('log store', () => {
  it('counts the entries dropped to stay within the limits until the list is cleared', () => {
    const logs = new LogStore(() => 1_700_000_000_000);
    const events = (n: number) => Array.from({ length: n }, () => event({ kind: 'pong' }));
    const notes = (n: number) => Array.from({ length: n }, () => note());
    logs.add(events(EVENT_LIMIT), notes(MONITOR_LIMIT));
    expect([logs.getState().eventsDropped, logs.getState().monitorDropped]).toEqual([0, 0]);
    logs.add(events(3), notes(5));
    logs.add(events(2), []);
    expect(logs.getState().events).toHaveLength(EVENT_LIMIT);
    expect([logs.getState().eventsDropped, logs.getState().monitorDropped]).toEqual([5, 5]);
    logs.clearEvents();
    expect([logs.getState().eventsDropped, logs.getState().monitorDropped]).toEqual([0, 5]);
    logs.clearMonitor();
    expect(logs.getState().monitorDropped).toBe(0);
  });

  it('keeps its state object through a quiet refresh', () => {
    const logs = new LogStore(() => 1_700_000_000_000);
    const before = logs.getState();
    logs.add([], []);
    expect(logs.getState()).toBe(before);
  });
});
