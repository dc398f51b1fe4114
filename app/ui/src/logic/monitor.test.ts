import { describe, expect, it } from 'vitest';
import { note } from '../test/factories';
import type { MonitorItem } from '../types';
import { consoleChunks, consoleSegments } from './monitor';

describe('console segments', () => {
  it('merges plain text and keeps field names and code values apart, in print order', () => {
    const entry = note({
      category: 'transport',
      direction: 'sent',
      record: 'PUBLISH',
      encrypted: true,
      detail: 'sent PUBLISH record',
      remote: '127.0.0.1:6688',
      sequence: 7,
      headerBytes: 40,
    });
    expect(consoleSegments(entry)).toEqual([
      { style: 'text', text: ' ' },
      { style: 'f-name', text: 'category' },
      { style: 'text', text: '=transport ' },
      { style: 'f-name', text: 'direction' },
      { style: 'text', text: '=sent ' },
      { style: 'f-name', text: 'record' },
      { style: 'text', text: '=' },
      { style: 'f-code', text: 'PUBLISH' },
      { style: 'text', text: ' ' },
      { style: 'f-name', text: 'encrypted' },
      { style: 'text', text: '=true — sent PUBLISH record ' },
      { style: 'f-name', text: 'broker' },
      { style: 'text', text: '=' },
      { style: 'f-code', text: '127.0.0.1:6688' },
      { style: 'text', text: ' ' },
      { style: 'f-name', text: 'sequence' },
      { style: 'text', text: '=7 ' },
      { style: 'f-name', text: 'size' },
      { style: 'text', text: '=header 40 B' },
    ]);
  });

  it('prints a note as its category and detail only', () => {
    expect(consoleSegments(note({ detail: 'Disconnect requested' })).map((s) => s.text).join('')).toBe(
      ' category=command — Disconnect requested',
    );
  });
});

describe('console chunks', () => {
  // Ids as the store numbers them: growing along the list, with gaps where events took ids.
  const run = (ids: number[]) => ids.map((id) => ({ ...note(), id }));
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);
  const ids = (chunks: MonitorItem[][]) => chunks.map((c) => c.map((e) => e.id));

  it('cuts the list where the id enters the next block of ids', () => {
    expect(ids(consoleChunks(run([3, 49, 50, 51, 140, 151])))).toEqual([[3, 49], [50, 51], [140], [151]]);
    expect(consoleChunks([])).toEqual([]);
  });

  it('hands back the arrays of the chunks a refresh left as they were', () => {
    const first = run(range(120, 260));
    const before = consoleChunks(first);
    // 20 dropped at the front, 20 appended at the back.
    const after = consoleChunks([...first.slice(20), ...run(range(260, 280))], before);
    expect(ids(after)).toEqual([range(140, 150), range(150, 200), range(200, 250), range(250, 280)]);
    expect(after.map((c) => before.includes(c))).toEqual([false, true, true, false]);
    // Nothing new: every chunk is the same array.
    expect(consoleChunks(first, before).every((c, i) => c === before[i])).toBe(true);
  });
});
