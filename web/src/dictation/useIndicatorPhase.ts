// The last phase sent to the recording indicator; inside the shell every change is sent.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import type { NativeCall } from "../shell/commands";
import { createStore } from "../state/store";

export type IndicatorPhase = "recording" | "processing" | "done" | "hidden";

export function useIndicatorPhase(call: NativeCall | null) {
  // the call current when a phase is sent
  const callRef = useRef(call);
  useEffect(() => {
    callRef.current = call;
  }, [call]);
  const indicator = useMemo(() => {
    const store = createStore<{ phase: IndicatorPhase }>({ phase: "hidden" });
    return {
      store,
      get: () => store.get().phase,
      set: (phase: IndicatorPhase) => {
        store.set({ phase });
        void callRef.current?.("murvo_set_recording_indicator_phase", { phase }).catch(() => {});
      },
    };
  }, []);
  const indicatorPhase = useSyncExternalStore(indicator.store.subscribe, () => indicator.store.get().phase);
  return { indicatorPhase, indicator };
}
