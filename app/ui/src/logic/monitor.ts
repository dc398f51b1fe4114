import type { MonitorEntry, MonitorItem } from '../types';
import { byteLabel } from './bytes';

export interface ConsoleField {
  name: string;
  value: string;
  /** Identifiers and addresses are shown in code style. */
  code: boolean;
}

export interface ConsoleLine {
  /** Fields before the detail. */
  head: ConsoleField[];
  detail: string;
  /** Fields after the detail. */
  tail: ConsoleField[];
}

function present(value: string | null): value is string {
  return value !== null && value !== '';
}

/** The fields of one console line, in the order they are printed. */
export function consoleLine(entry: MonitorEntry): ConsoleLine {
  const head: ConsoleField[] = [{ name: 'category', value: entry.category, code: false }];
  if (present(entry.direction)) head.push({ name: 'direction', value: entry.direction, code: false });
  if (present(entry.protocol)) head.push({ name: 'protocol', value: entry.protocol, code: false });
  if (present(entry.record)) head.push({ name: 'record', value: entry.record, code: true });
  if (entry.encrypted !== null) head.push({ name: 'encrypted', value: entry.encrypted ? 'true' : 'false', code: false });

  const tail: ConsoleField[] = [];
  if (present(entry.local)) tail.push({ name: 'local', value: entry.local, code: true });
  if (present(entry.remote)) tail.push({ name: 'broker', value: entry.remote, code: true });
  if (present(entry.topic)) tail.push({ name: 'topic', value: entry.topic, code: true });
  if (entry.sequence !== null) tail.push({ name: 'sequence', value: String(entry.sequence), code: false });
  if (present(entry.requestId)) tail.push({ name: 'request', value: entry.requestId, code: true });
  const sizes = [
    ['header', byteLabel(entry.headerBytes)],
    ['payload', byteLabel(entry.payloadBytes)],
    ['wire', byteLabel(entry.wireBytes)],
  ]
    .filter(([, label]) => label !== null)
    .map(([name, label]) => `${name} ${label}`);
  if (sizes.length > 0) tail.push({ name: 'size', value: sizes.join(' · '), code: false });

  return { head, detail: entry.detail, tail };
}


export type SegmentStyle = 'text' | 'f-name' | 'f-code';
export interface Segment {
  style: SegmentStyle;
  text: string;
}

/**
 * The line after the time as runs of plain text, field names and code-style values; adjacent
 * plain text is merged so that a line needs few DOM nodes (the console holds up to 1000 lines).
 */
export function consoleSegments(entry: MonitorEntry): Segment[] {
  const line = consoleLine(entry);
  const out: Segment[] = [];
  const push = (style: SegmentStyle, text: string) => {
    const last = out[out.length - 1];
    if (style === 'text' && last?.style === 'text') last.text += text;
    else out.push({ style, text });
  };
  const field = (f: ConsoleField) => {
    push('text', ' ');
    push('f-name', f.name);
    push('text', '=');
    push(f.code ? 'f-code' : 'text', f.value);
  };
  line.head.forEach(field);
  push('text', ` — ${line.detail}`);
  line.tail.forEach(field);
  return out;
}

/*
 * Lines are drawn in chunks of consecutive ids. Ids grow along the list (batches are appended in
 * arrival order and numbered as drained), so a refresh changes only the first chunk (trimmed)
 * and the last (grown); the others are neither compared line by line nor laid out again, and
 * chunks out of view are skipped by the browser (content-visibility).
 */
const CHUNK = 50;

export const chunkKey = (entry: MonitorItem) => Math.floor(entry.id / CHUNK);

/**
 * `monitor` cut into chunks. A chunk whose lines are those of a chunk in `previous` (same first
 * and last entry, same length) is that array again, so a refresh copies only the chunks it changed.
 */
export function consoleChunks(monitor: readonly MonitorItem[], previous: readonly MonitorItem[][] = []): MonitorItem[][] {
  const before = new Map(previous.map((lines) => [chunkKey(lines[0]!), lines]));
  const out: MonitorItem[][] = [];
  let start = 0;
  while (start < monitor.length) {
    const key = chunkKey(monitor[start]!);
    let end = start + 1;
    while (end < monitor.length && chunkKey(monitor[end]!) === key) end++;
    const old = before.get(key);
    const same = old !== undefined && old.length === end - start && old[0] === monitor[start] && old.at(-1) === monitor[end - 1];
    out.push(same ? old : monitor.slice(start, end));
    start = end;
  }
  return out;
}
