/**
 * State that the views read with `useSyncExternalStore`: each change replaces the state object
 * (so an unchanged part keeps its identity) and then tells every listener.
 */
export class Store<T extends object> {
  #state: T;
  private readonly listeners = new Set<() => void>();

  constructor(initial: T) {
    this.#state = initial;
  }

  getState = (): T => this.#state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected replace(next: T): void {
    this.#state = next;
    for (const listener of this.listeners) listener();
  }

  protected patch(patch: Partial<T>): void {
    this.replace({ ...this.#state, ...patch });
  }
}
