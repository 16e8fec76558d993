// A small store per feature: callbacks registered once read `get()`, components render from
// `useStore`, so no state needs a mirror ref beside it.
import { useState, useSyncExternalStore } from "react";

export interface Store<S extends object> {
  get(): S;
  /** Shallow merge; listeners hear only a change. */
  set(patch: Partial<S> | ((state: S) => Partial<S>)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      const changes = typeof patch === "function" ? patch(state) : patch;
      const keys = Object.keys(changes) as Array<keyof S>;
      if (keys.every((key) => Object.is(state[key], changes[key]))) return;
      state = { ...state, ...changes };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export function useStore<S extends object>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** One store for the life of the component, built from its first render's values. */
export function useOwnStore<S extends object>(init: () => S): Store<S> {
  const [store] = useState(() => createStore(init()));
  return store;
}
