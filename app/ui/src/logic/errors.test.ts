import { describe, expect, it } from 'vitest';
import { errorText, isConnectionLoss } from './errors';

describe('connection-loss test', () => {
  it.each([
    ['No active ZORV session', true],
    ['write PUBLISH: Broken Pipe', true],
    ['BROKEN PIPE', true],
    ['request timed out after 10 s', true],
    ['TCP reader stopped: end of stream', true],
    ['read: Connection reset by peer', true],
    ['Connection ended: unexpected EOF', true],
    ['Network is unreachable', true],
    ['Broker rejected PUBLISH: acl_denied', false],
    ['Automatic reconnect is disabled. Connect to the Broker first.', false],
    ['', false],
  ])('%j → %s', (text, loss) => {
    expect(isConnectionLoss(text)).toBe(loss);
  });

  it('reads the message of an error object', () => {
    expect(isConnectionLoss(new Error('broken pipe'))).toBe(true);
  });
});

describe('error text', () => {
  it.each([
    ['plain', 'plain'],
    [new Error('from error'), 'from error'],
    [{ code: 7 }, '{\n  "code": 7\n}'],
    [undefined, 'undefined'],
    [10n, '10'],
  ])('case %#', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
