import type { EventItem, ProtocolEvent } from '../types';
import { bytesToHex, bytesToText, decodeBase64Url } from './bytes';
import { atValue } from './time';

export type EventCategory = 'subscribed' | 'published' | 'other';
export type FilterId = 'all' | 'subscribed' | 'published';

export const FILTERS: readonly { id: FilterId; label: string }[] = [
  { id: 'all', label: 'All events' },
  { id: 'subscribed', label: 'Subscribed' },
  { id: 'published', label: 'Published' },
];

export const GROUPS_PER_PAGE = 8;
export const TIMELINE_PER_PAGE = 15;

export function eventCategory(kind: string): EventCategory {
  const k = kind.toLowerCase();
  if (k === 'subscribed' || k === 'message' || k === 'gap') return 'subscribed';
  if (k === 'published') return 'published';
  return 'other';
}

export function matchesFilter(event: ProtocolEvent, filter: FilterId): boolean {
  return filter === 'all' || eventCategory(event.kind) === filter;
}

export interface EventGroup {
  key: string;
  topic: string | null;
  clientId: string | null;
  username: string | null;
  credentialFingerprint: string | null;
  /** Newest first, as in the event list. */
  events: EventItem[];
}

// Events never change once drained: each one's key is made once, not on every refresh.
const groupKeys = new WeakMap<ProtocolEvent, string>();

export function groupKey(event: ProtocolEvent): string {
  let key = groupKeys.get(event);
  if (key === undefined) {
    key = JSON.stringify([event.clientId ?? '', event.username ?? '', event.credentialFingerprint ?? '', event.topic ?? '']);
    groupKeys.set(event, key);
  }
  return key;
}

/** One group per identity and topic, the group with the most recent newest event first. */
export function groupEvents(events: readonly EventItem[]): EventGroup[] {
  const byKey = new Map<string, EventGroup>();
  for (const event of events) {
    const key = groupKey(event);
    let group = byKey.get(key);
    if (!group) {
      group = {
        key,
        topic: event.topic,
        clientId: event.clientId,
        username: event.username,
        credentialFingerprint: event.credentialFingerprint,
        events: [],
      };
      byKey.set(key, group);
    }
    group.events.push(event);
  }
  // Array.prototype.sort is stable, so equal times keep their order of creation.
  return [...byKey.values()].sort((a, b) => atValue(b.events[0]!.at) - atValue(a.events[0]!.at));
}

export type FilterCounts = Record<FilterId, number>;

export function filterCounts(events: readonly ProtocolEvent[]): FilterCounts {
  const counts: FilterCounts = { all: events.length, subscribed: 0, published: 0 };
  for (const event of events) {
    const category = eventCategory(event.kind);
    if (category !== 'other') counts[category]++;
  }
  return counts;
}

export function visibleGroups(groups: readonly EventGroup[], filter: FilterId): EventGroup[] {
  if (filter === 'all') return [...groups];
  return groups.filter((group) => group.events.some((event) => matchesFilter(event, filter)));
}

/** Distinct kinds in order of first appearance (newest first), at most four. */
export function groupKinds(group: EventGroup): string[] {
  const kinds: string[] = [];
  for (const event of group.events) {
    if (!kinds.includes(event.kind)) kinds.push(event.kind);
    if (kinds.length === 4) break;
  }
  return kinds;
}

export interface PayloadPiece {
  event: EventItem;
  bytes: Uint8Array;
  /** False when `payloadBase64` was not Base64; the piece then has no bytes. */
  decoded: boolean;
}

/** The group's payloads in time order, oldest first (equal times keep group order). */
export function payloadPieces(group: EventGroup): PayloadPiece[] {
  return group.events
    .filter((event) => event.payloadBase64 !== null)
    .sort((a, b) => atValue(a.at) - atValue(b.at))
    .map((event) => {
      const bytes = decodeBase64Url(event.payloadBase64!);
      return { event, bytes: bytes ?? new Uint8Array(0), decoded: bytes !== null };
    });
}

export function countPieces(group: EventGroup): number {
  let n = 0;
  for (const event of group.events) if (event.payloadBase64 !== null) n++;
  return n;
}

export type InspectorMode = 'text' | 'hex';

export interface InspectorText {
  text: string;
  /** Character offsets of each piece in `text`, in piece order. */
  ranges: { start: number; end: number }[];
}

/** The appended payload text and where each piece lies in it. */
export function inspectorText(pieces: readonly { bytes: Uint8Array }[], mode: InspectorMode): InspectorText {
  let text = '';
  const ranges: { start: number; end: number }[] = [];
  for (const piece of pieces) {
    const part = mode === 'text' ? bytesToText(piece.bytes) : bytesToHex(piece.bytes);
    if (mode === 'hex' && text !== '' && part !== '') text += ' ';
    const start = text.length;
    text += part;
    ranges.push({ start, end: text.length });
  }
  return { text, ranges };
}

/** The word that says which way a payload went. */
export function directionWord(kind: string): string {
  if (kind === 'message') return 'Received';
  if (kind === 'published') return 'Sent';
  return kind;
}

/** What a group's card shows, as plain values so that an unchanged card is not drawn again. */
export interface CardFacts {
  groupKey: string;
  topic: string | null;
  clientId: string | null;
  username: string | null;
  kinds: readonly string[];
  /** Events of the group that match the filter. */
  matching: number;
  pieces: number;
  newestAt: string;
  category: EventCategory;
}

export function cardFacts(group: EventGroup, filter: FilterId): CardFacts {
  const newest = group.events[0]!;
  let matching = 0;
  for (const event of group.events) if (matchesFilter(event, filter)) matching++;
  return {
    groupKey: group.key,
    topic: group.topic,
    clientId: group.clientId,
    username: group.username,
    kinds: groupKinds(group),
    matching,
    pieces: countPieces(group),
    newestAt: newest.at,
    category: eventCategory(newest.kind),
  };
}

/** True when two cards show the same: every fact equal, the kinds compared one by one. */
export function sameCardFacts(a: CardFacts, b: CardFacts): boolean {
  return (
    a.groupKey === b.groupKey &&
    a.topic === b.topic &&
    a.clientId === b.clientId &&
    a.username === b.username &&
    a.matching === b.matching &&
    a.pieces === b.pieces &&
    a.newestAt === b.newestAt &&
    a.category === b.category &&
    a.kinds.length === b.kinds.length &&
    a.kinds.every((kind, i) => kind === b.kinds[i])
  );
}
