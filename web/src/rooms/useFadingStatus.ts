// A status line under a settings control that goes away by itself a while after it is shown.
// Nothing is set once the control is gone, so an answer that arrives late is dropped.
import { useCallback, useEffect, useRef, useState } from "react";

export function useFadingStatus(ms: number): [status: string | null, show: (text: string | null, fades?: boolean) => void] {
  const [status, setStatus] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      stopTimer();
    };
  }, []);
  const show = useCallback(
    (text: string | null, fades = true) => {
      if (!alive.current) return;
      stopTimer();
      setStatus(text);
      if (text !== null && fades) timer.current = setTimeout(() => setStatus(null), ms);
    },
    [ms],
  );
  return [status, show];
}
