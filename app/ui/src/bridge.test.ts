// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseBridge, claimSeat, desktopTransport, NO_TOKEN, typedInvoke, webTransport } from './bridge';
import { OTHER_TAB, TOKEN_KEY, WebAccess } from './web/access';

function answer(status: number, body: unknown) {
  return vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response(JSON.stringify(body), { status }));
}

/** A browser tab at `/` + `hash`: its own events and address; pass `storage` to reload it. */
function fakeTab(hash = '#token=tok', storage = new Map<string, string>()) {
  const events = new EventTarget();
  const win = {
    location: { hash, pathname: '/', search: '' },
    history: {
      state: null,
      replaceState(_data: unknown, _unused: string, url?: string) {
        win.location.hash = url?.includes('#') ? url.slice(url.indexOf('#')) : '';
      },
    },
    sessionStorage: {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
      removeItem: (k: string) => void storage.delete(k),
    },
    crypto: globalThis.crypto,
    addEventListener: (type: string, listener: (event: Event) => void) => events.addEventListener(type, listener),
    dispatch: (type: string) => events.dispatchEvent(new Event(type)),
    storage,
  };
  return win;
}

const tab = (hash?: string) => new WebAccess(fakeTab(hash));

beforeEach(() => sessionStorage.clear());

describe('browser transport', () => {
  it('posts the command with the bearer token and the page id, and unwraps ok', async () => {
    const access = tab();
    const fetchFn = answer(200, { ok: { connected: false } });
    const result = await webTransport(access, fetchFn)('session_status', {});
    expect(result).toEqual({ connected: false });
    const [url, init] = fetchFn.mock.calls[0]!;
    expect(url).toBe('/invoke');
    expect(init).toMatchObject({
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer tok', 'X-Zorv-Page': access.pageId },
      body: '{"cmd":"session_status","args":{}}',
    });
  });

  it('resolves a null result', async () => {
    await expect(webTransport(tab(), answer(200, { ok: null }))('disconnect', {})).resolves.toBeNull();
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
    await expect(webTransport(tab(), fetchFn)('tcp_ping', {})).rejects.toBe(text);
  });

  it('sends nothing without a token', async () => {
    const fetchFn = answer(200, { ok: null });
    await expect(webTransport(tab(''), fetchFn)('tcp_ping', {})).rejects.toBe(NO_TOKEN);
    expect(fetchFn).not.toHaveBeenCalled();
  });

  it('gives up its seat when zorv-web serves another tab, and takes it back on request', async () => {
    const access = tab();
    const seats: string[] = [];
    access.subscribeSeat(() => seats.push(access.getSeat()));
    await expect(webTransport(access, answer(409, { error: OTHER_TAB }))('session_status', {})).rejects.toBe(OTHER_TAB);
    expect(access.getSeat()).toBe('elsewhere');

    const fetchFn = answer(200, { ok: null });
    await claimSeat(access, fetchFn);
    expect(fetchFn.mock.calls[0]![0]).toBe('/page/claim');
    expect(fetchFn.mock.calls[0]![1]).toMatchObject({ method: 'POST', headers: { 'X-Zorv-Page': access.pageId } });
    expect(seats).toEqual(['elsewhere', 'held']);
  });
});

describe('access token', () => {
  it('takes the token out of the address bar and keeps it for the life of the tab', () => {
    history.replaceState(null, '', '/index.html?x=1#token=secret');
    const access = new WebAccess(window);
    expect(location.href).toBe('http://localhost:3000/index.html?x=1');
    expect(access.currentToken()).toBe('secret');
    expect(sessionStorage.getItem(TOKEN_KEY)).toBe('secret');
    // A reload finds it in the tab's session storage.
    expect(new WebAccess(fakeTab('', new Map([[TOKEN_KEY, 'secret']]))).currentToken()).toBe('secret');
  });

  it('takes a pasted address without a reload', () => {
    const win = fakeTab('');
    const access = new WebAccess(win);
    const arrived = vi.fn();
    access.onToken(arrived);
    expect(access.currentToken()).toBeNull();
    win.location.hash = '#token=pasted';
    win.dispatch('hashchange');
    expect(access.currentToken()).toBe('pasted');
    expect(win.storage.get(TOKEN_KEY)).toBe('pasted');
    expect(win.location.hash).toBe('');
    expect(arrived).toHaveBeenCalledOnce();
  });

  it('keeps the page id across a reload but not into a copy of a live tab', () => {
    const win = fakeTab();
    const first = new WebAccess(win);
    // A duplicate of the live tab starts with a copy of its session storage.
    expect(new WebAccess(fakeTab('', new Map(win.storage))).pageId).not.toBe(first.pageId);
    win.dispatch('pagehide');
    expect(new WebAccess(fakeTab('', win.storage)).pageId).toBe(first.pageId);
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

  it('is chosen when the message handler exists, and sends empty arguments for a command without any', async () => {
    const postMessage = vi.fn(async (_message: string) => 'null');
    const win = { webkit: { messageHandlers: { zorv: { postMessage } } } } as unknown as Window;
    const bridge = chooseBridge(win);
    expect(bridge.access).toBeNull();
    await typedInvoke(bridge.transport)('udp_bind');
    expect(postMessage).toHaveBeenCalledWith('{"cmd":"udp_bind","args":{}}');
  });
});
