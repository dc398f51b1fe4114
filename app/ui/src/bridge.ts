// The only code that knows how commands reach the core. In the desktop window they go through
// the WebKit script message handler; in a browser served by zorv-web through POST /invoke with
// the bearer token that came in the address fragment.

export type CommandName =
  | 'connect'
  | 'disconnect'
  | 'session_status'
  | 'publish_utf8'
  | 'subscribe'
  | 'drain_events'
  | 'clear_events'
  | 'udp_bind'
  | 'udp_ping'
  | 'tcp_ping'
  | 'drain_monitor'
  | 'clear_monitor'
  | 'management_list_principals'
  | 'management_provision_principal'
  | 'management_update_principal'
  | 'management_delete_principal';

export type Args = Record<string, unknown>;
export type Transport = (cmd: CommandName, args: Args) => Promise<unknown>;
export type Invoke = <T>(cmd: CommandName, args?: Args) => Promise<T>;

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

/** Takes the token out of a `#token=...` fragment; the rest of the fragment is dropped with it. */
export function tokenFromFragment(hash: string): string | null {
  const token = new URLSearchParams(hash.replace(/^#/, '')).get('token');
  return token ? token : null;
}

export function webTransport(token: string | null, fetchFn: typeof fetch = (...a) => fetch(...a)): Transport {
  return async (cmd, args) => {
    if (!token) {
      throw 'This page was opened without its access token. Open the address that zorv-web printed, including its #token=… part.';
    }
    let response: Response;
    try {
      response = await fetchFn('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify({ cmd, args }),
      });
    } catch (reason) {
      throw `Could not reach the ZORV Client service (${cmd}): ${messageOf(reason)}`;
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

/** Picks the transport once: the window's message handler when present, else loopback HTTP. */
export function chooseTransport(win: Window): Transport {
  const handler = win.webkit?.messageHandlers?.zorv;
  if (handler) return desktopTransport(handler);
  const token = tokenFromFragment(win.location.hash);
  if (win.location.hash) {
    // Keep the token in memory only: out of the address bar, history and bookmarks.
    win.history.replaceState(win.history.state, '', win.location.pathname + win.location.search);
  }
  return webTransport(token);
}

export function invokeWith(transport: Transport): Invoke {
  return <T>(cmd: CommandName, args: Args = {}) => transport(cmd, args) as Promise<T>;
}

let transport: Transport | null = typeof window === 'undefined' ? null : chooseTransport(window);

/** Runs one command in the core; resolves with its result, rejects with its error string. */
export const invoke: Invoke = <T>(cmd: CommandName, args: Args = {}) => {
  transport ??= chooseTransport(window);
  return transport(cmd, args) as Promise<T>;
};
