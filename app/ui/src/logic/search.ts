// The search fields of the Events and Monitor tabs: a case-insensitive match of the words
// typed against what the user can read in an entry.
import type { MonitorEntry, ProtocolEvent } from '../types';
import { bytesToText, decodeBase64Url } from './bytes';
import { consoleSegments } from './monitor';
import { timeLabel } from './time';

/** The query as matched: trimmed and lower-cased; empty means no search. */
export function normalizeQuery(query: string): string {
  return query.trim().toLocaleLowerCase();
}

// Entries never change once drained, so what is matched is made once per entry.
const eventTexts = new WeakMap<object, string>();
const lineTexts = new WeakMap<object, string>();

/** Topic, client ID, user and payload text of an event, lower-cased. */
export function eventSearchText(event: ProtocolEvent): string {
  let text = eventTexts.get(event);
  if (text === undefined) {
    const bytes = event.payloadBase64 === null ? null : decodeBase64Url(event.payloadBase64);
    text = [event.topic, event.clientId, event.username, bytes && bytesToText(bytes)]
      .filter((part) => part !== null && part !== '')
      .join('\n')
      .toLocaleLowerCase();
    eventTexts.set(event, text);
  }
  return text;
}

/** The console line of a monitor entry as printed, lower-cased. */
export function lineSearchText(entry: MonitorEntry): string {
  let text = lineTexts.get(entry);
  if (text === undefined) {
    text = `[${timeLabel(entry.at).text}]${consoleSegments(entry)
      .map((s) => s.text)
      .join('')}`.toLocaleLowerCase();
    lineTexts.set(entry, text);
  }
  return text;
}

/**
 * The entries whose text contains the (normalized) query; the list itself when there is no query
 * or every entry matches (what is drawn from it then need not be worked out a second time).
 */
export function searchList<T extends object>(list: readonly T[], query: string, text: (item: T) => string): readonly T[] {
  if (query === '') return list;
  const found = list.filter((item) => text(item).includes(query));
  return found.length === list.length ? list : found;
}
