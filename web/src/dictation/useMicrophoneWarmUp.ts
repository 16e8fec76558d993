// Opens and closes the microphone once when the main window starts, so the first dictation does
// not wait for the capture path; failures are ignored.
import { useEffect, useRef } from "react";
import { warmUpMicrophone } from "./microphone";

export function useMicrophoneWarmUp(options: Parameters<typeof warmUpMicrophone>[0]): void {
  // once per window: the options of the first render are the ones used
  const first = useRef(options);
  useEffect(() => {
    void warmUpMicrophone(first.current);
  }, []);
}
