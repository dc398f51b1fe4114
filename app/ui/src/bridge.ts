// The only code that knows how commands reach the core. In the desktop window they go through
// the WebKit script message handler; in a browser served by zorv-web through POST /invoke with
// the bearer token that came in the address fragment.
import type { CommandName, Invoke } from './commands';
import { OTHER_TAB, SEAT_TAKEN_STATUS, WebAccess, type AccessWindow } from './web/access';

export type { Args, CommandMap, CommandName, Invoke, Result } from './commands';

/** Delivers one command with its JSON arguments; the untyped side of `Invoke`. */
export type Transport = (cmd: CommandName, args: object) => Promise<unknown>;

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { zorv?: MessageHandler } };
  }
}

function messageOf(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function desktopTransport(handler: MessageHandler): Transport {
  return async (cmd, args) => {
    try {
      // The window answers with the result's JSON text, which keeps object keys in order.
      const text = await handler.postMessage(JSON.stringify({ cmd, args }));
      return JSON.parse(text as string);
    } catch (reason) {
      throw messageOf(reason);
    }
  };
}

export const NO_TOKEN =
  'This page was opened without its access token. Open the address that zorv-web printed, including its #token=… part.';

type Fetch = typeof fetch;
const globalFetch: Fetch = (...a) => fetch(...a);

function headers(access: WebAccess, token: string): Record<string, string> {
  return { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token, 'X-Zorv-Page': access.pageId };
}

export function webTransport(access: WebAccess, fetchFn: Fetch = globalFetch): Transport {
  return async (cmd, args) => {
    const token = access.currentToken();
    if (!token) throw NO_TOKEN;
    let response: Response;
    try {
      response = await fetchFn('/invoke', {
        method: 'POST',
        headers: headers(access, token),
        body: JSON.stringify({ cmd, args }),
      });
    } catch (reason) {
      throw `Could not reach the ZORV Client service (${cmd}): ${messageOf(reason)}`;
    }
    if (response.status === SEAT_TAKEN_STATUS) {
      // Another tab is the one zorv-web serves: this one stops until the user takes it back.
      access.setSeat('elsewhere');
      throw OTHER_TAB;
    }
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      throw `The ZORV Client service answered ${cmd} with HTTP ${response.status} and no readable result`;
    }
    if (body !== null && typeof body === 'object') {
      if (typeof (body as { error?: unknown }).error === 'string') throw (body as { error: string }).error;
      if (response.ok && 'ok' in body) return (body as { ok: unknown }).ok;
    }
    throw `The ZORV Client service answered ${cmd} with HTTP ${response.status} and an unexpected body`;
  };
}

/** Makes this tab the one zorv-web serves; the tab that had it gets the notice on its next call. */
export async function claimSeat(access: WebAccess, fetchFn: Fetch = globalFetch): Promise<void> {
  const token = access.currentToken();
  if (!token) throw NO_TOKEN;
  let response: Response;
  try {
    response = await fetchFn('/page/claim', { method: 'POST', headers: headers(access, token) });
  } catch (reason) {
    throw `Could not reach the ZORV Client service: ${messageOf(reason)}`;
  }
  if (!response.ok) {
    const body = (await response.json().catch(() => null)) as { error?: unknown } | null;
    throw typeof body?.error === 'string' ? body.error : `The ZORV Client service answered HTTP ${response.status}`;
  }
  access.setSeat('held');
}

/** Lets another tab have zorv-web when this one goes away (closed or navigated elsewhere). */
export function releaseSeatOnExit(win: AccessWindow, access: WebAccess, fetchFn: Fetch = globalFetch): void {
  win.addEventListener('pagehide', () => {
    const token = access.currentToken();
    if (!token || access.getSeat() !== 'held') return;
    // keepalive lets the request outlive the page.
    void fetchFn('/page/release', { method: 'POST', headers: headers(access, token), keepalive: true }).catch(
      () => undefined,
    );
  });
}

export interface Bridge {
  transport: Transport;
  /** Present in a browser only: the token and the tab's seat. */
  access: WebAccess | null;
}

/** Picks the transport once: the window's message handler when present, else loopback HTTP. */
export function chooseBridge(win: Window): Bridge {
  const handler = win.webkit?.messageHandlers?.zorv;
  if (handler) return { transport: desktopTransport(handler), access: null };
  const access = new WebAccess(win);
  releaseSeatOnExit(win, access);
  return { transport: webTransport(access), access };
}

/** The typed face of a transport: arguments and results checked against the command map. */
export function typedInvoke(transport: Transport): Invoke {
  return ((cmd: CommandName, args: object = {}) => transport(cmd, args)) as Invoke;
}

let bridge: Bridge | null = null;

/** The bridge of this page, chosen on first use. */
export function pageBridge(): Bridge {
  bridge ??= chooseBridge(window);
  return bridge;
}

export const invoke: Invoke = typedInvoke((cmd, args) => pageBridge().transport(cmd, args));
