// What a browser tab needs to reach zorv-web: the access token from the printed address, kept for
// the life of the tab, and the tab's place as the one tab that drives the client.

export const TOKEN_KEY = 'zorv-web.token';
const PAGE_KEY = 'zorv-web.page';

export const OTHER_TAB = 'ZORV Client is open in another tab';

/** zorv-web answers a tab that is not the one it serves with this HTTP status. */
export const SEAT_TAKEN_STATUS = 409;

/** Takes the token out of a `#token=...` fragment; the rest of the fragment is dropped with it. */
export function tokenFromFragment(hash: string): string | null {
  const token = new URLSearchParams(hash.replace(/^#/, '')).get('token');
  return token ? token : null;
}

export type Seat = 'held' | 'elsewhere';

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface AccessWindow {
  location: { hash: string; pathname: string; search: string };
  history: { state: unknown; replaceState(data: unknown, unused: string, url?: string): void };
  sessionStorage: Storage;
  crypto: Pick<Crypto, 'getRandomValues'>;
  addEventListener(type: string, listener: (event: Event) => void): void;
}

function randomPageId(win: AccessWindow): string {
  const bytes = win.crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * The token lives in the tab's session storage: it survives a reload, is gone when the tab
 * closes, and only ever goes into the Authorization header. A pasted address (a new fragment)
 * replaces it without a reload.
 *
 * The page id says which tab zorv-web talks to. It survives a reload of the same tab, but a
 * duplicated tab must not inherit it: the id is kept in session storage only while the page is
 * hidden or unloading, which is when a reload reads it back, and a duplicate made of a live tab
 * finds nothing there.
 */
export class WebAccess {
  private token: string | null;
  readonly pageId: string;
  private seat: Seat = 'held';
  private readonly seatListeners = new Set<() => void>();
  private readonly tokenListeners = new Set<() => void>();
  private readonly win: AccessWindow;

  constructor(win: AccessWindow) {
    this.win = win;
    this.token = this.takeFragmentToken() ?? win.sessionStorage.getItem(TOKEN_KEY);
    this.pageId = win.sessionStorage.getItem(PAGE_KEY) ?? randomPageId(win);
    win.sessionStorage.removeItem(PAGE_KEY);
    win.addEventListener('hashchange', () => {
      const token = this.takeFragmentToken();
      if (token !== null) for (const listener of this.tokenListeners) listener();
    });
    win.addEventListener('pagehide', () => win.sessionStorage.setItem(PAGE_KEY, this.pageId));
    win.addEventListener('pageshow', () => win.sessionStorage.removeItem(PAGE_KEY));
  }

  private takeFragmentToken(): string | null {
    const { location, history, sessionStorage } = this.win;
    if (!location.hash) return null;
    const token = tokenFromFragment(location.hash);
    // Out of the address bar, history and bookmarks.
    history.replaceState(history.state, '', location.pathname + location.search);
    if (token === null) return null;
    sessionStorage.setItem(TOKEN_KEY, token);
    this.token = token;
    return token;
  }

  currentToken(): string | null {
    return this.token;
  }

  /** Called when a new token arrived through the address. */
  onToken(listener: () => void): () => void {
    this.tokenListeners.add(listener);
    return () => this.tokenListeners.delete(listener);
  }

  getSeat = (): Seat => this.seat;

  subscribeSeat = (listener: () => void): (() => void) => {
    this.seatListeners.add(listener);
    return () => this.seatListeners.delete(listener);
  };

  setSeat(seat: Seat): void {
    if (seat === this.seat) return;
    this.seat = seat;
    for (const listener of this.seatListeners) listener();
  }
}
