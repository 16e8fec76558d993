// The History view: search, language filters, the saved dictations by day, and per row "Use
// again", copy and delete. The list lives in the main window; this panel keeps only its search
// text and filter, which go when History closes.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { shownHotkey } from "../hotkeys/accelerator";
import { useLocale, useTranslator } from "../i18n/LocaleProvider";
import { modeLabel } from "../settings/languages";
import {
  bucketLabels,
  groupHistory,
  historyAbsoluteTime,
  historyEmptyState,
  historyLanguageFilters,
  historyRelativeTime,
  historyWordCount,
  languageCounts,
  type HistoryLanguageFilter,
  type HistoryListItem,
} from "./historyModel";
import "./history.css";

export interface HistoryPanelProps {
  items: readonly HistoryListItem[];
  statusMessage: string;
  hasNextCursor: boolean;
  hasAuthToken: boolean;
  historyEnabled: boolean;
  busy: boolean;
  recording: boolean;
  hotkey: string;
  loading: boolean;
  searchInputRef?: RefObject<HTMLInputElement | null>;
  onLoadOlder: () => void;
  onUseItem: (item: HistoryListItem) => void;
  onDeleteItem: (id: string) => void;
  onOpenHistorySettings: () => void;
  initialSearchQuery?: string;
  now?: () => number;
  writeClipboard?: (text: string) => Promise<void>;
}

const defaultWriteClipboard = (text: string) =>
  typeof navigator !== "undefined" && navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error("no clipboard"));

function Bars() {
  const heights = [10, 18, 26, 14, 22, 30, 16, 12];
  return (
    <svg className="history-illustration" width="72" height="36" viewBox="0 0 72 36" aria-hidden="true">
      {heights.map((h, i) => (
        <rect key={i} x={2 + i * 9} y={(36 - h) / 2} width="5" height={h} rx="2.5" />
      ))}
    </svg>
  );
}

function RowMenu({ item, disabled, onDelete, writeClipboard }: { item: HistoryListItem; disabled: boolean; onDelete: () => void; writeClipboard: (text: string) => Promise<void> }) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [copy, setCopy] = useState<"idle" | "copied" | "failed">("idle");
  const toggleRef = useRef<HTMLButtonElement>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copyTimer.current && clearTimeout(copyTimer.current)), []);

  const close = () => {
    setOpen(false);
    setConfirming(false);
  };
  const onCopy = () => {
    if (copyTimer.current) clearTimeout(copyTimer.current);
    writeClipboard(item.text).then(
      () => {
        setCopy("copied");
        copyTimer.current = setTimeout(() => setCopy("idle"), 1500);
      },
      () => {
        setCopy("failed");
        copyTimer.current = setTimeout(() => setCopy("idle"), 2000);
      },
    );
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !open) return;
    event.preventDefault();
    event.stopPropagation();
    event.nativeEvent.stopImmediatePropagation();
    close();
    toggleRef.current?.focus();
  };

  return (
    <div className="history-row__menu" onKeyDown={onKeyDown}>
      <button type="button" className="btn btn--quiet btn--small" aria-label={t("history.aria.more_actions", "More actions")} aria-expanded={open} ref={toggleRef} onClick={() => (open ? close() : setOpen(true))}>
        ···
      </button>
      {open && (
        <div className="history-row__menu-body">
          <button type="button" className="btn btn--small" onClick={onCopy}>
            {copy === "copied" ? t("history.copy.copied", "Copied") : copy === "failed" ? t("history.copy.failed", "Couldn't copy. Try again.") : t("history.action.copy", "Copy")}
          </button>
          {!confirming ? (
            <button type="button" className="btn btn--small btn--danger" disabled={disabled} onClick={() => setConfirming(true)}>
              {t("history.action.delete", "Delete")}
            </button>
          ) : (
            <div role="group" aria-label={t("history.aria.confirm_delete", "Confirm delete")}>
              <span>{t("history.delete.confirm_question", "Delete this dictation?")}</span>
              <button
                type="button"
                className="btn btn--small btn--danger"
                disabled={disabled}
                onClick={() => {
                  onDelete();
                  close();
                }}
              >
                {t("history.action.delete", "Delete")}
              </button>
              <button type="button" className="btn btn--small" onClick={() => setConfirming(false)}>
                {t("history.action.cancel", "Cancel")}
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

export function HistoryPanel(props: HistoryPanelProps) {
  const { items, statusMessage, hasNextCursor, hasAuthToken, historyEnabled, busy, recording, hotkey, loading, searchInputRef } = props;
  const t = useTranslator();
  const locale = useLocale();
  const now = (props.now ?? Date.now)();
  const writeClipboard = props.writeClipboard ?? defaultWriteClipboard;
  const [query, setQuery] = useState(props.initialSearchQuery ?? "");
  const [filter, setFilter] = useState<HistoryLanguageFilter>("all");
  const listRef = useRef<HTMLDivElement>(null);
  const recordingStatusId = useId();
  const blocked = recording || busy;

  const empty = historyEmptyState(historyEnabled, hasAuthToken, hotkey);
  const groups = groupHistory(items, query, filter, now);
  const shown = groups.flatMap((g) => g.items);
  const counts = languageCounts(items);
  const searching = query.trim() !== "" || filter !== "all";

  const choose = (item: HistoryListItem) => {
    if (!blocked) props.onUseItem(item);
  };
  const rowButtons = () => [...(listRef.current?.querySelectorAll<HTMLButtonElement>("[data-history-activate]") ?? [])];
  const onRowKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    const buttons = rowButtons();
    const i = buttons.indexOf(event.currentTarget);
    const next = buttons[i + (event.key === "ArrowDown" ? 1 : -1)];
    if (next) {
      event.preventDefault();
      next.focus();
    }
  };
  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (shown.length === 0) return;
    if (event.key === "Enter") {
      event.preventDefault();
      choose(shown[0]);
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      rowButtons()[0]?.focus();
    }
  };

  const loadOlderButton = hasNextCursor && (
    <button type="button" className="btn history-load-older" disabled={busy || recording} onClick={props.onLoadOlder}>
      {t("history.action.load_older", "Load older")}
    </button>
  );

  let body;
  if (empty.kind === "off") {
    body = (
      <div className="history-empty">
        <Bars />
        <p>
          <strong>{t("history.empty.off_title", "History is off.")}</strong> {t("history.empty.off_body", "Dictations stay on this PC for this session only.")}
        </p>
        <button type="button" className="btn" onClick={props.onOpenHistorySettings}>
          {t("history.action.open_privacy_history", "Open Privacy & history")}
        </button>
      </div>
    );
  } else if (loading) {
    body = (
      <div className="history-loading" aria-busy="true" aria-label={t("history.loading.aria", "Loading History")}>
        {[0, 1, 2].map((row) => (
          <div key={row} className="history-loading__row">
            <span className="skeleton" />
            <span className="skeleton" />
            <span className="skeleton" />
          </div>
        ))}
      </div>
    );
  } else if (shown.length > 0) {
    body = (
      <div className="history-list" ref={listRef}>
        {groups.map((group) => (
          <div key={group.bucket} className="history-group">
            <div className="history-group__header" aria-hidden="true">
              {t(bucketLabels[group.bucket][0], bucketLabels[group.bucket][1])}
            </div>
            <ul className="plain-list">
              {group.items.map((item) => {
                const lang = item.language ?? "auto";
                const words = historyWordCount(item.text);
                return (
                  <li key={item.id} className="history-row" dir="auto">
                    <button type="button" className="history-row__activate" data-history-activate="" aria-disabled={blocked || undefined} onClick={() => choose(item)} onKeyDown={onRowKey}>
                      <span className="history-row__text" lang={lang !== "auto" ? lang : undefined}>
                        {item.text}
                      </span>
                      <span className="history-row__meta" dir="ltr">
                        {words} {t("history.meta.words", "words")},{" "}
                        <time dateTime={item.createdAt} title={historyAbsoluteTime(item.createdAt, locale)}>
                          {historyRelativeTime(item.createdAt, now, t, locale)}
                        </time>
                        {lang !== "auto" && <span className="tag">{lang.toUpperCase()}</span>}
                        <span className="tag">{modeLabel(item.mode)}</span>
                      </span>
                    </button>
                    <div className="history-row__actions">
                      <button type="button" className="btn btn--small" aria-disabled={blocked || undefined} onClick={() => choose(item)}>
                        {t("history.action.use_again", "Use again")}
                      </button>
                      <RowMenu item={item} disabled={blocked} onDelete={() => props.onDeleteItem(item.id)} writeClipboard={writeClipboard} />
                    </div>
                  </li>
                );
              })}
            </ul>
          </div>
        ))}
        {loadOlderButton}
      </div>
    );
  } else {
    body = (
      <div className="history-empty">
        <Bars />
        {searching ? (
          hasNextCursor ? (
            <>
              <p>{t("history.search.no_loaded_matches", "No matches in the loaded dictations. Older dictations haven’t been searched yet.")}</p>
              {loadOlderButton}
            </>
          ) : (
            <p>{t("history.search.no_matches", "No dictations match this search.")}</p>
          )
        ) : empty.kind === "signedOut" ? (
          <p>{t("history.empty.sign_in", "Sign in to see your saved history.")}</p>
        ) : (
          <p>
            {t("history.empty.press_prefix", "No dictations yet. Press")} <kbd className="kbd">{shownHotkey(empty.hotkey)}</kbd>{" "}
            {t("history.empty.press_suffix", "and speak — they'll appear here.")}
          </p>
        )}
      </div>
    );
  }

  return (
    <section className="history-panel" aria-label={t("history.aria.saved_dictations", "Saved dictations in History")}>
      <input
        ref={searchInputRef}
        type="search"
        className="history-search text-field"
        dir="auto"
        autoComplete="off"
        placeholder={t("history.search.placeholder", "Search dictations…")}
        aria-label={t("history.search.aria", "Search dictations")}
        aria-describedby={recording ? recordingStatusId : undefined}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={onSearchKey}
      />
      {items.length > 0 && empty.kind !== "off" && (
        <div className="history-filters" role="group" aria-label={t("history.filter.aria", "Filter by language")}>
          {historyLanguageFilters.map((f) => (
            <button key={f} type="button" className="chip" aria-pressed={filter === f} onClick={() => setFilter(f)}>
              {f === "all" ? t("history.filter.all", "All") : `${f.toUpperCase()} ${counts[f]}`}
            </button>
          ))}
        </div>
      )}
      {body}
      {recording && (
        <p id={recordingStatusId} className="status" role="status" aria-live="polite">
          {t("history.recording.finish_before_use", "Finish dictating before using a saved dictation.")}
        </p>
      )}
      {statusMessage !== "" && (
        <p className="status" role="status" aria-live="polite">
          {statusMessage}
        </p>
      )}
    </section>
  );
}
