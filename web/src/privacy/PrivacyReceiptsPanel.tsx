// The privacy room's receipts: what happened to each recent dictation, and a report to copy.
import type { SlipHistoryItem } from "../slip/SlipCard";
import { RECEIPT_LIMIT, languageTag, privacyReport, retentionTag, wordCount } from "./privacyReport";

export interface PrivacyReceiptsPanelProps {
  historyItems: readonly SlipHistoryItem[];
  hasOlderHistory: boolean;
  storeHistory: boolean;
  /** The clipboard write; the web platform's by default. */
  writeClipboard?: (text: string) => Promise<void>;
  now?: () => Date;
}

function dayAndTime(iso: string): { day: string; time: string } {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return { day: "", time: "" };
  return {
    day: date.toLocaleDateString(undefined, { month: "short", day: "numeric" }),
    time: date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" }),
  };
}

export function PrivacyReceiptsPanel({
  historyItems,
  hasOlderHistory,
  storeHistory,
  writeClipboard = (text) => navigator.clipboard.writeText(text),
  now = () => new Date(),
}: PrivacyReceiptsPanelProps) {
  const copyReport = () => {
    // a refusal surfaces as an unhandled rejection, which the crash reporter sees
    void writeClipboard(privacyReport({ itemCount: historyItems.length, moreAvailable: hasOlderHistory, storeHistory, today: now() }));
  };
  return (
    <section className="privacy-receipts" aria-label="Privacy receipts">
      <p className="privacy-receipts__note">Your audio is processed to produce a transcript and deleted immediately after — it is never kept.</p>
      {historyItems.length === 0 ? (
        <p className="muted">No dictations yet. Privacy receipts appear here after you dictate.</p>
      ) : (
        <ol className="privacy-receipts__timeline">
          {historyItems.slice(0, RECEIPT_LIMIT).map((item) => {
            const { day, time } = dayAndTime(item.createdAt);
            return (
              <li key={item.id} className="privacy-receipt">
                <span className="privacy-receipt__when">
                  <span>{day}</span> <span>{time}</span>
                </span>
                <span className="tag">{languageTag(item.language)}</span>
                <span className="privacy-receipt__words">{wordCount(item.text)} words</span>
                <span className="tag">{retentionTag(storeHistory)}</span>
              </li>
            );
          })}
        </ol>
      )}
      <button type="button" className="btn btn--small" onClick={copyReport}>
        Copy privacy report
      </button>
    </section>
  );
}
