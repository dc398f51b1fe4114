import { describe, expect, it } from 'vitest';
import { event } from '../test/factories';
import {
  cardFacts,
  sameCardFacts,
  filterCounts,
  groupEvents,
  groupKinds,
  inspectorText,
  payloadPieces,
  visibleGroups,
  type EventGroup,
} from './events';

const bytes = (text: string) => new TextEncoder().encode(text);

describe('grouping', () => {
  it('groups by identity and topic and puts the most recent group first', () => {
    // Newest first, as the event list holds them.
    const list = [
      event({ at: '300', topic: 'c/d' }),
      event({ at: '400', topic: 'a/b' }), // out of order on purpose: the group time is that of its first event
      event({ at: '100', topic: 'a/b' }),
      event({ at: '200', topic: 'a/b', username: 'bob' }),
      event({ at: '50', kind: 'connected', topic: null }),
    ];
    const groups = groupEvents(list);
    expect(groups.map((g) => [g.topic, g.username, g.events.map((e) => e.at)])).toEqual([
      ['a/b', 'alice', ['400', '100']],
      ['c/d', 'alice', ['300']],
      ['a/b', 'bob', ['200']],
      [null, 'alice', ['50']],
    ]);
  });

  it('keeps the order of creation for groups with equal times', () => {
    const groups = groupEvents([event({ at: '7', topic: 'x' }), event({ at: '7', topic: 'y' }), event({ at: '7', topic: 'z' })]);
    expect(groups.map((g) => g.topic)).toEqual(['x', 'y', 'z']);
  });

  it('treats a missing identity member as the empty string in the key', () => {
    const groups = groupEvents([event({ clientId: null, username: null, credentialFingerprint: null, topic: null })]);
    expect(groups[0]!.key).toBe('["","","",""]');
    const apart = groupEvents([event({ clientId: null }), event({ clientId: '' })]);
    expect(apart).toHaveLength(1);
  });

  it('lists at most four distinct kinds in order of first appearance', () => {
    const kinds = ['gap', 'message', 'gap', 'published', 'error', 'pong', 'record'];
    const [group] = groupEvents(kinds.map((kind) => event({ kind })));
    expect(groupKinds(group!)).toEqual(['gap', 'message', 'published', 'error']);
  });
});

describe('filters', () => {
  const list = [
    event({ kind: 'message', topic: 'a' }),
    event({ kind: 'GAP', topic: 'a' }),
    event({ kind: 'subscribed', topic: 'b' }),
    event({ kind: 'published', topic: 'c' }),
    event({ kind: 'connected', topic: null }),
    event({ kind: 'error', topic: null }),
  ];

  it('counts every event under all and each category under its filter', () => {
    expect(filterCounts(list)).toEqual({ all: 6, subscribed: 3, published: 1 });
  });

  it('shows only groups with at least one matching event', () => {
    const groups = groupEvents(list);
    const topics = (filter: 'all' | 'subscribed' | 'published') => visibleGroups(groups, filter).map((g) => g.topic);
    expect(topics('all')).toEqual(['a', 'b', 'c', null]);
    expect(topics('subscribed')).toEqual(['a', 'b']);
    expect(topics('published')).toEqual(['c']);
  });

  it('finds no published group among messages only', () => {
    const groups = groupEvents([event({ kind: 'message' }), event({ kind: 'message', topic: 'x' })]);
    expect(visibleGroups(groups, 'published')).toEqual([]);
  });
});

describe('payload inspector', () => {
  const pieces = [{ bytes: bytes('hi') }, { bytes: bytes('!') }];

  it.each([
    ['hex', '68 69 21', [{ start: 0, end: 5 }, { start: 6, end: 8 }]],
    ['text', 'hi!', [{ start: 0, end: 2 }, { start: 2, end: 3 }]],
  ] as const)('appends the pieces in %s mode with their offsets', (mode, text, ranges) => {
    expect(inspectorText(pieces, mode)).toEqual({ text, ranges });
  });

  it('adds no separator around an empty piece in hex mode', () => {
    const result = inspectorText([{ bytes: bytes('a') }, { bytes: bytes('') }, { bytes: bytes('b') }], 'hex');
    expect(result).toEqual({ text: '61 62', ranges: [{ start: 0, end: 2 }, { start: 2, end: 2 }, { start: 3, end: 5 }] });
  });

  it('replaces invalid UTF-8 in text mode and counts characters, not bytes', () => {
    const result = inspectorText([{ bytes: new Uint8Array([0xff]) }, { bytes: bytes('é') }], 'text');
    expect(result).toEqual({ text: '\uFFFDé', ranges: [{ start: 0, end: 1 }, { start: 1, end: 2 }] });
  });

  it('takes pieces oldest first and keeps group order for equal times', () => {
    const group: EventGroup = {
      key: 'k',
      topic: 'a/b',
      clientId: null,
      username: null,
      credentialFingerprint: null,
      events: [
        event({ at: '30', payloadBase64: 'Yw' }), // "c"
        event({ at: '20', payloadBase64: 'Yg' }), // "b" (same time as the next: group order kept)
        event({ at: '20', payloadBase64: 'Yg8' }),
        event({ at: '25', payloadBase64: null }),
        event({ at: '10', payloadBase64: 'YQ' }), // "a"
      ],
    };
    const pieces = payloadPieces(group);
    expect(pieces.map((p) => p.event.payloadBase64)).toEqual(['YQ', 'Yg', 'Yg8', 'Yw']);
    expect(inspectorText(pieces, 'text').text).toBe('abb\u000fc');
  });

  it('keeps an undecodable payload as an empty piece instead of failing', () => {
    const [group] = groupEvents([event({ payloadBase64: 'a' }), event({ payloadBase64: 'aGk' })]);
    const pieces = payloadPieces(group!);
    expect(pieces.map((p) => [p.decoded, p.bytes.length])).toEqual([
      [false, 0],
      [true, 2],
    ]);
  });
});

describe('group cards', () => {
  it('describes a group for its card: kinds newest first, matching events, pieces, newest time and category', () => {
    const events = [
      event({ kind: 'published', at: '30', payloadBase64: 'aGk' }),
      event({ kind: 'message', at: '20', payloadBase64: 'IQ' }),
      event({ kind: 'gap', at: '10' }),
      event({ kind: 'message', at: '5' }),
    ];
    const [group] = groupEvents(events);
    expect(cardFacts(group!, 'subscribed')).toMatchObject({
      kinds: ['published', 'message', 'gap'],
      matching: 3,
      pieces: 2,
      newestAt: '30',
      category: 'published',
    });
    expect(cardFacts(group!, 'all').matching).toBe(4);
  });

  it('finds a card unchanged only when everything it shows is the same', () => {
    const [group] = groupEvents([event({ kind: 'message' }), event({ kind: 'gap' })]);
    const facts = cardFacts(group!, 'all');
    expect(sameCardFacts(facts, cardFacts(group!, 'all'))).toBe(true);
    const changes: Partial<typeof facts>[] = [
      { kinds: ['message'] },
      { kinds: ['gap', 'message'] },
      { matching: 3 },
      { pieces: 1 },
      { newestAt: '1' },
      { topic: null },
      { category: 'other' },
    ];
    for (const change of changes) {
      expect(sameCardFacts(facts, { ...facts, ...change }), JSON.stringify(change)).toBe(false);
    }
  });
});
