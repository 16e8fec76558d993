// The main window's push inbox: one stream per session token and backend URL; a pushed text
// becomes the slip's transcript with a short "From <device>" notice. A push that arrives while a
// dictation records waits (only the latest) until the recording ends.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TimerPair } from "../runtime/platform";
import { createInboxStream, eventSourceConnect, type InboxConnect, type InboxPushEvent } from "./inboxStream";

export const INBOX_NOTICE_MS = 6000;

export interface InboxDeps {
  backendUrl: string;
  sessionToken: string;
  recording: boolean;
  timers: TimerPair;
  /** The slip's transcript: text, its time, no History item. */
  setTranscript: (text: string, createdAt: string, historyItemId: null) => void;
  connect?: InboxConnect;
}

export interface Inbox {
  inboxNoticeDevice: string | null;
}

export function useInbox(deps: InboxDeps): Inbox {
  const { backendUrl, sessionToken, recording, timers, connect } = deps;
  const [inboxNoticeDevice, setInboxNoticeDevice] = useState<string | null>(null);
  const noticeTimer = useRef<unknown>(null);
  const held = useRef<InboxPushEvent | null>(null);
  const recordingRef = useRef(recording);
  recordingRef.current = recording;
  const setTranscriptRef = useRef(deps.setTranscript);
  setTranscriptRef.current = deps.setTranscript;

  const cancelNotice = useCallback(() => {
    if (noticeTimer.current !== null) timers.clearTimeout(noticeTimer.current);
    noticeTimer.current = null;
  }, [timers]);

  const handleInboxEvent = useCallback(
    (event: InboxPushEvent) => {
      const text = event.text.trim();
      if (text === "") return;
      setTranscriptRef.current(text, event.metadata.received_at, null);
      const device = event.metadata.source_device.trim();
      setInboxNoticeDevice(device === "" ? "phone" : device);
      cancelNotice();
      noticeTimer.current = timers.setTimeout(() => {
        noticeTimer.current = null;
        setInboxNoticeDevice(null);
      }, INBOX_NOTICE_MS);
    },
    [cancelNotice, timers],
  );

  const tokenRef = useRef(sessionToken);
  tokenRef.current = sessionToken;
  useEffect(() => {
    if (sessionToken.trim() === "") return;
    // a page without server-sent events (a test's DOM) has no inbox
    const opener = connect ?? (typeof EventSource !== "undefined" ? eventSourceConnect : null);
    if (!opener) return;
    const stream = createInboxStream({
      backendUrl,
      getSessionToken: () => tokenRef.current,
      onEvent: (event) => {
        if (recordingRef.current) held.current = event;
        else handleInboxEvent(event);
      },
      connect: opener,
      timers,
    });
    return () => {
      stream.close();
      held.current = null;
      // the notice belongs to the stream that brought it
      cancelNotice();
      setInboxNoticeDevice(null);
    };
  }, [sessionToken, backendUrl, connect, timers, handleInboxEvent, cancelNotice]);

  useEffect(() => {
    if (recording || !held.current) return;
    const event = held.current;
    held.current = null;
    handleInboxEvent(event);
  }, [recording, handleInboxEvent]);

  useEffect(() => cancelNotice, [cancelNotice]);

  return { inboxNoticeDevice };
}
