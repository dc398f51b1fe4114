// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { chooseTransport, desktopTransport, tokenFromFragment, webTransport } from './bridge';

function answer(status: number, body: unknown) {
  return vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response(JSON.stringify(body), { status }));
}

describe('browser transport', () => {
  it('posts the command with the bearer token and unwraps ok', async () => {
    const fetchFn = answer(200, { ok: { connected: false } });
    const result = await webTransport('tok', fetchFn)('session_status', {});
    expect(result).toEqual({ connected: false });
    const [url, init] = fetchFn.mock.calls[0]!;
    expect(url).toBe('/invoke');
    expect(init).toMatchObject({
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer tok' },
      body: '{"cmd":"session_status","args":{}}',
    });
  });

  it('resolves a null result', async () => {
    await expect(webTransport('tok', answer(200, { ok: null }))('disconnect', {})).resolves.toBeNull();
  });

  it.each([
    ['a command error', answer(200, { error: 'No active ZORV session' }), 'No active ZORV session'],
    ['a refusal', answer(401, { error: 'missing or wrong token' }), 'missing or wrong token'],
    [
      'an unreadable answer',
      vi.fn(async () => new Response('<html>', { status: 502 })),
      'The ZORV Client service answered tcp_ping with HTTP 502 and no readable result',
    ],
    [
      'a network failure',
      vi.fn(async () => {
        throw new TypeError('Failed to fetch');
      }),
      'Could not reach the ZORV Client service (tcp_ping): Failed to fetch',
    ],
  ])('rejects %s with its text', async (_, fetchFn, text) => {
    await expect(webTransport('tok', fetchFn)('tcp_ping', {})).rejects.toBe(text);
  });

  it('sends nothing without a token', async () => {
    const fetchFn = answer(200, { ok: null });
    await expect(webTransport(null, fetchFn)('tcp_ping', {})).rejects.toMatch(/access token/);
    expect(fetchFn).not.toHaveBeenCalled();
  });

  it('reads the token once and takes it out of the address bar', () => {
    expect(tokenFromFragment('#token=abc_-9')).toBe('abc_-9');
    expect(tokenFromFragment('')).toBeNull();
    history.replaceState(null, '', '/index.html?x=1#token=secret');
    chooseTransport(window);
    expect(location.href).toBe('http://localhost:3000/index.html?x=1');
  });
});

describe('desktop transport', () => {
  it('posts the JSON message and parses the JSON text of the result, keeping key order', async () => {
    const postMessage = vi.fn(async (_message: string) => '{"connected":false,"connectionId":null,"detail":null}');
    const result = await desktopTransport({ postMessage })('session_status', {});
    expect(Object.keys(result as object)).toEqual(['connected', 'connectionId', 'detail']);
    expect(postMessage).toHaveBeenCalledWith('{"cmd":"session_status","args":{}}');
  });

  it('passes a null result through', async () => {
    const postMessage = vi.fn(async (_message: string) => 'null');
    await expect(desktopTransport({ postMessage })('drain_events', {})).resolves.toBeNull();
  });

  it('rejects with the error message as a string', async () => {
    const postMessage = async () => {
      throw new Error('No active ZORV session');
    };
    await expect(desktopTransport({ postMessage })('tcp_ping', {})).rejects.toBe('No active ZORV session');
  });

  it('is chosen when the message handler exists', async () => {
    const postMessage = vi.fn(async () => 'null');
    const win = { webkit: { messageHandlers: { zorv: { postMessage } } } } as unknown as Window;
    await chooseTransport(win)('udp_bind', {});
    expect(postMessage).toHaveBeenCalledOnce();
  });
});
