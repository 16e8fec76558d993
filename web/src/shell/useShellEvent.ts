// Listens to one native event while the component lives. A registration that completes after
// the clean-up is removed at once; a failing subscription or removal is ignored.
import { useEffect, useRef } from "react";
import type { Listen } from "./bridge";

export function useShellEvent<T>(listen: Listen | null, event: string, onEvent: (payload: T) => void): void {
  const latest = useRef(onEvent);
  useEffect(() => {
    latest.current = onEvent;
  });
  useEffect(() => {
    if (!listen) return;
    let gone = false;
    let off: (() => void) | null = null;
    const remove = (unlisten: () => void) => {
      try {
        unlisten();
      } catch {
        // already gone
      }
    };
    listen<T>(event, (e) => {
      if (!gone) latest.current(e.payload);
    })
      .then((unlisten) => {
        if (gone) remove(unlisten);
        else off = unlisten;
      })
      .catch(() => {});
    return () => {
      gone = true;
      if (off) remove(off);
      off = null;
    };
  }, [listen, event]);
}
