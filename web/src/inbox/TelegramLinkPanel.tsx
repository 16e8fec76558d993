// The connected room's Telegram link: a one-time code for the bot, the link's status, unlink.
// Every answer is checked against the generation it was asked in, so a result started before a
// change of token, backend URL or fetch function never reaches the panel.
import { useCallback, useEffect, useRef, useState } from "react";
import type { FetchLike } from "../runtime/platform";
import { useLocale } from "../i18n/LocaleProvider";
import {
  getTelegramLinkStatus,
  requestTelegramLinkCode,
  unlinkTelegram,
  type TelegramLinkCode,
  type TelegramLinkStatus,
} from "./telegramLinkClient";

export const TELEGRAM_BOT_HANDLE = "MurvoBot";
export const TELEGRAM_BOT_URL = `https://t.me/${TELEGRAM_BOT_HANDLE}`;
export const TELEGRAM_POLL_MS = 3000;
export const TELEGRAM_POLL_LIMIT_MS = 600000;

type Linked = Extract<TelegramLinkStatus, { linked: true }>;
export type TelegramPanelState =
  | { kind: "loading" }
  | { kind: "unlinked" }
  | { kind: "minting" }
  | { kind: "code"; code: TelegramLinkCode }
  | { kind: "linked"; status: Linked; unlinking?: boolean }
  | { kind: "error"; message: string };

export interface TelegramLinkPanelProps {
  backendUrl: string;
  sessionToken: string;
  fetchImpl?: FetchLike;
  now?: () => number;
}

function formatWhen(text: string, locale: string): string {
  const time = Date.parse(text);
  if (!Number.isFinite(time)) return text;
  try {
    return new Date(time).toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
  } catch {
    return new Date(time).toLocaleString();
  }
}

function BotLink() {
  return (
    <a href={TELEGRAM_BOT_URL} target="_blank" rel="noreferrer">
      @{TELEGRAM_BOT_HANDLE}
    </a>
  );
}

export function TelegramLinkPanel({ backendUrl, sessionToken, fetchImpl, now = Date.now }: TelegramLinkPanelProps) {
  const locale = useLocale();
  const [state, setState] = useState<TelegramPanelState>({ kind: "loading" });
  const generation = useRef(0);
  // the generation whose unlink request is on its way
  const unlinkingIn = useRef<number | null>(null);
  const hasToken = sessionToken.trim() !== "";

  const load = useCallback(() => {
    const gen = ++generation.current;
    if (!hasToken) {
      setState({ kind: "unlinked" });
      return;
    }
    setState({ kind: "loading" });
    getTelegramLinkStatus(backendUrl, sessionToken, fetchImpl).then(
      (status) => {
        if (gen === generation.current) setState(status.linked ? { kind: "linked", status } : { kind: "unlinked" });
      },
      () => {
        if (gen === generation.current) setState({ kind: "error", message: "Couldn't load Telegram link status." });
      },
    );
  }, [backendUrl, sessionToken, fetchImpl, hasToken]);

  useEffect(() => {
    load();
    return () => {
      generation.current += 1; // removed or re-keyed: late answers are dropped
    };
  }, [load]);

  // while a code is on screen: ask every 3 s whether the bot confirmed, for at most 10 minutes
  const code = state.kind === "code" ? state.code : null;
  useEffect(() => {
    if (!code || !hasToken) return;
    const gen = generation.current;
    const shownAt = now();
    let busy = false;
    const handle = setInterval(() => {
      if (now() - shownAt >= TELEGRAM_POLL_LIMIT_MS) {
        clearInterval(handle);
        return;
      }
      if (busy) return;
      busy = true;
      getTelegramLinkStatus(backendUrl, sessionToken, fetchImpl)
        .then(
          (status) => {
            if (gen === generation.current && status.linked) setState({ kind: "linked", status });
          },
          () => {},
        )
        .finally(() => (busy = false));
    }, TELEGRAM_POLL_MS);
    return () => clearInterval(handle);
  }, [code, hasToken, backendUrl, sessionToken, fetchImpl, now]);

  const mint = () => {
    const gen = ++generation.current;
    setState({ kind: "minting" });
    requestTelegramLinkCode(backendUrl, sessionToken, fetchImpl).then(
      (next) => {
        if (gen === generation.current) setState({ kind: "code", code: next });
      },
      () => {
        if (gen === generation.current) setState({ kind: "error", message: "Couldn't generate a link code." });
      },
    );
  };

  const unlink = () => {
    // one request at a time: a second click before the answer is the same wish
    if (state.kind !== "linked" || state.unlinking || unlinkingIn.current === generation.current) return;
    const gen = ++generation.current;
    unlinkingIn.current = gen;
    setState({ ...state, unlinking: true });
    unlinkTelegram(backendUrl, sessionToken, fetchImpl).then(
      () => {
        if (gen === generation.current) setState({ kind: "unlinked" });
      },
      () => {
        if (gen === generation.current) setState({ kind: "error", message: "Couldn't unlink Telegram." });
      },
    );
  };

  if (!hasToken) {
    return (
      <section className="panel telegram-link" aria-labelledby="telegram-link-heading">
        <h3 id="telegram-link-heading">
          Mobile via Telegram <span className="tag">Sign in required</span>
        </h3>
        <p className="muted">
          Sign in to your Murvo account to link <BotLink /> on Telegram.
        </p>
      </section>
    );
  }

  return (
    <section className="panel telegram-link" aria-labelledby="telegram-link-heading" aria-busy={state.kind === "loading" || state.kind === "minting"}>
      <h3 id="telegram-link-heading">
        Mobile via Telegram <span className="tag">{state.kind === "linked" ? "Linked" : "Not linked"}</span>
      </h3>
      <p className="muted">
        Send voice messages to <BotLink /> from your phone. Each transcript arrives as a dictation in History. You can also forward voice messages
        from anyone to the bot to get a clean transcript.
      </p>
      {state.kind === "loading" && <p className="status">Checking link status…</p>}
      {state.kind === "minting" && <p className="status">Generating code…</p>}
      {state.kind === "unlinked" && (
        <button type="button" className="btn btn--primary" onClick={mint}>
          Link to Telegram
        </button>
      )}
      {state.kind === "code" && (
        <>
          <p>
            Open <BotLink /> in Telegram and send:
          </p>
          <code className="telegram-link__code" aria-label="Send this command to the bot">
            /link {state.code.code}
          </code>
          <p className="muted">Expires in {state.code.ttlMinutes} minutes. This panel updates automatically when the bot confirms.</p>
        </>
      )}
      {state.kind === "linked" && (
        <>
          <p>
            Linked{state.status.tgUsername ? ` as @${state.status.tgUsername}` : ""}
          </p>
          <p className="muted">Forward voice messages to receive dictations in History.</p>
          <dl className="telegram-link__facts">
            <dt>Linked at</dt>
            <dd>{formatWhen(state.status.linkedAt, locale)}</dd>
            {state.status.lastUsedAt && (
              <>
                <dt>Last used</dt>
                <dd>{formatWhen(state.status.lastUsedAt, locale)}</dd>
              </>
            )}
          </dl>
          <button type="button" className="btn" disabled={state.unlinking} aria-busy={state.unlinking} onClick={unlink}>
            Unlink
          </button>
        </>
      )}
      {state.kind === "error" && (
        <>
          <p role="alert">{state.message}</p>
          <button type="button" className="btn" onClick={load}>
            Try again
          </button>
        </>
      )}
    </section>
  );
}
