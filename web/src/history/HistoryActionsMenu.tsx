// The History header's menu: refresh, and clearing all saved dictations with a confirming second click.
import { useRef, useState, type KeyboardEvent } from "react";
import { useTranslator } from "../i18n/LocaleProvider";
import { clearButtonLabel, clearConfirmationText, type HistoryClearState } from "./historyModel";

export interface HistoryActionsMenuProps {
  clearState: HistoryClearState;
  recording: boolean;
  onRefresh: () => void;
  onClear: () => void;
  onCancelClear: () => void;
}

export function HistoryActionsMenu({ clearState, recording, onRefresh, onClear, onCancelClear }: HistoryActionsMenuProps) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const toggleRef = useRef<HTMLButtonElement>(null);
  const refreshDisabled = recording || clearState.busy || !clearState.authenticated;
  const clearDisabled = refreshDisabled || clearState.itemCount <= 0;

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !open) return;
    event.preventDefault();
    event.stopPropagation();
    event.nativeEvent.stopImmediatePropagation();
    onCancelClear();
    setOpen(false);
    toggleRef.current?.focus();
  };

  const clearButton = (
    <button type="button" className="btn btn--small btn--danger" disabled={clearDisabled} onClick={onClear}>
      {clearButtonLabel(clearState)}
    </button>
  );

  return (
    <div className="history-actions" onKeyDown={onKeyDown}>
      <button type="button" className="btn btn--quiet btn--small" aria-label={t("history.aria.actions", "History actions")} aria-expanded={open} ref={toggleRef} onClick={() => setOpen(!open)}>
        ···
      </button>
      {open && (
        <div className="history-actions__body">
          <button
            type="button"
            className="btn btn--small"
            disabled={refreshDisabled}
            onClick={() => {
              onRefresh();
              setOpen(false);
            }}
          >
            {t("history.action.refresh", "Refresh")}
          </button>
          {!clearState.confirmRequested ? (
            clearButton
          ) : (
            <div role="group" aria-label={t("history.aria.confirm_clear", "Confirm clearing History")}>
              <p>{clearConfirmationText(clearState)}</p>
              {clearButton}
              <button
                type="button"
                className="btn btn--small"
                disabled={clearState.busy}
                onClick={() => {
                  onCancelClear();
                  setOpen(false);
                }}
              >
                {t("history.action.cancel", "Cancel")}
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
