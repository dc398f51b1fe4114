import { describe, expect, it } from 'vitest';
import { note } from '../test/factories';
import { consoleSegments } from './monitor';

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
