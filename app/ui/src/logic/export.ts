import type { MonitorItem, EventItem, Stored } from '../types';

/** A file the user asked for: its name, media type and text. */
export interface ExportFile {
  name: string;
  type: string;
  text: string;
}

/** UTC time for a file name, without characters that some file systems refuse: 20261215T182044Z. */
export function fileTime(now: Date): string {
  return now.toISOString().replace(/\.\d+Z$/, 'Z').replace(/[-:]/g, '');
}

/** The entry as the core sent it: every member in its order, without the page's own id. */
function asReceived<T extends object>(item: Stored<T>): T {
  const { id: _id, ...entry } = item;
  return entry as unknown as T;
}

/** The name's suffix when the list no longer holds every entry since it was last cleared. */
const partial = (dropped: boolean) => (dropped ? '-partial' : '');

/** The event list as one JSON array, newest first as shown. */
export function eventsFile(events: readonly EventItem[], now: Date, dropped = false): ExportFile {
  return {
    name: `zorv-events-${fileTime(now)}${partial(dropped)}.json`,
    type: 'application/json',
    text: JSON.stringify(events.map(asReceived), null, 2) + '\n',
  };
}

/** The monitor list as JSON Lines, one entry per line in the console's order. */
export function monitorFile(monitor: readonly MonitorItem[], now: Date, dropped = false): ExportFile {
  return {
    name: `zorv-monitor-${fileTime(now)}${partial(dropped)}.jsonl`,
    type: 'application/x-ndjson',
    text: monitor.map((entry) => JSON.stringify(asReceived(entry)) + '\n').join(''),
  };
}
