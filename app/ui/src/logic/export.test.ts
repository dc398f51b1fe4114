import { describe, expect, it } from 'vitest';
import { event, note } from '../test/factories';
import { eventsFile, fileTime, monitorFile } from './export';

const NOW = new Date(Date.UTC(2026, 11, 5, 8, 4, 9, 123));

describe('export files', () => {
  it('names the file by the UTC time without characters file systems refuse', () => {
    expect(fileTime(NOW)).toBe('20261205T080409Z');
    expect(eventsFile([], NOW).name).toBe('zorv-events-20261205T080409Z.json');
    expect(monitorFile([], NOW).name).toBe('zorv-monitor-20261205T080409Z.jsonl');
  });

  it('writes the events as one JSON array of the entries as received, in list order', () => {
    const events = [event({ kind: 'published', sequence: 2 }), event({ topic: null, payloadBase64: 'aGk' })];
    const parsed = JSON.parse(eventsFile(events, NOW).text) as Record<string, unknown>[];
    expect(parsed).toEqual(events.map(({ id: _id, ...e }) => e));
    // Every member, in the order the core writes them, and nothing of the page's own.
    expect(Object.keys(parsed[0]!)).toEqual([
      'at', 'kind', 'detail', 'topic', 'sequence', 'payloadBase64', 'clientId', 'username', 'credentialFingerprint',
    ]);
    expect(eventsFile([], NOW).text).toBe('[]\n');
  });

  it('writes the monitor as one JSON object per line, in console order', () => {
    const monitor = [note({ detail: 'first' }), note({ detail: 'line\nbreak', headerBytes: 40 })];
    const lines = monitorFile(monitor, NOW).text.split('\n');
    expect(lines).toHaveLength(3);
    expect(lines[2]).toBe('');
    expect(lines.slice(0, 2).map((l) => JSON.parse(l))).toEqual(monitor.map(({ id: _id, ...e }) => e));
    expect(monitorFile([], NOW).text).toBe('');
  });
});

describe('export of a list that dropped entries', () => {
  it('marks the file name as partial', () => {
    expect(eventsFile([], NOW, true).name).toBe('zorv-events-20261205T080409Z-partial.json');
    expect(monitorFile([], NOW, true).name).toBe('zorv-monitor-20261205T080409Z-partial.jsonl');
  });
});
