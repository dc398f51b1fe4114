import { describe, expect, it } from 'vitest';
import { event, note } from '../test/factories';
import { eventSearchText, lineSearchText, normalizeQuery, searchList } from './search';

describe('search', () => {
  it('matches topic, client ID, user and payload text of an event, in any letter case', () => {
    const events = [
      event({ topic: 'plant/Boiler', clientId: 'gw-1', username: 'alice' }),
      event({ topic: 'a/b', clientId: 'GW-2', username: 'bob', payloadBase64: 'aGVsbG8gd29ybGQ' }), // hello world
      event({ topic: null, kind: 'connected', detail: 'Connected to boiler', clientId: 'x', username: 'y' }),
    ];
    const cases: [string, number[]][] = [
      ['boiler', [0]], // the detail is not searched
      ['gw-', [0, 1]],
      ['BOB', [1]],
      ['world', [1]],
      ['  hello  ', [1]],
      ['', [0, 1, 2]],
      ['nothing', []],
    ];
    for (const [query, expected] of cases) {
      const found = searchList(events, normalizeQuery(query), eventSearchText);
      expect(found.map((e) => events.indexOf(e)), query).toEqual(expected);
    }
  });

  it('matches the printed monitor line, field names included', () => {
    const lines = [
      note({ category: 'transport', detail: 'sent PING record', record: 'PING', requestId: 'Rq7' }),
      note({ detail: 'Disconnect requested' }),
    ];
    const find = (q: string) => searchList(lines, normalizeQuery(q), lineSearchText).map((l) => lines.indexOf(l));
    expect(find('request=rq7')).toEqual([0]);
    expect(find('category=command')).toEqual([1]);
    expect(find('record')).toEqual([0]);
    expect(lineSearchText(lines[1]!)).toMatch(/^\[.+\] category=command — disconnect requested$/);
  });
});
