import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { SessionContext } from "../backend/authClient";
import type { QuotaInfo } from "../backend/quota";
import { privacyReport } from "../privacy/privacyReport";
import { PrivacyReceiptsPanel } from "../privacy/PrivacyReceiptsPanel";
import { AccountPanel, type AccountPanelProps } from "./AccountPanel";
import { avatarInitials, planLabel } from "./planLabel";

const session: SessionContext = {
  user: { id: "u1", email: "a@example.com" },
  device: { id: "d1", name: "Work PC", platform: "linux" },
  session: { id: "s1" },
};
const quota = (over: Partial<QuotaInfo>): QuotaInfo => ({ plan: "pro", quota_seconds: 600, used_seconds_this_month: 0, used_seconds_today: 900, ...over });

function panel(over: Partial<AccountPanelProps> = {}) {
  const props: AccountPanelProps = {
    sessionContext: session,
    quota: quota({}),
    quotaLoading: false,
    devices: [],
    keychainSaveFailed: false,
    keychainLoadFailed: false,
    authBusy: false,
    recording: false,
    onRetryKeychainSave: vi.fn(),
    onSignOut: vi.fn(),
    onReturnToDictation: vi.fn(),
    openExternal: vi.fn(),
    ...over,
  };
  render(<AccountPanel {...props} />);
  return props;
}

describe("account", () => {
  it.each<[string | null, string | null]>([
    ["pro", "Pro"],
    ["team-pro_annual", "Team Pro Annual"],
    ["  pro_monthly ", "Pro Monthly"],
    ["__", null],
    ["", null],
    [null, null],
  ])("plan %j reads %j", (plan, label) => {
    expect(planLabel(plan)).toBe(label);
  });

  it.each([
    ["a@example.com", "A"],
    ["jo.smith@example.com", "JO"],
    ["@example.com", "?"],
  ])("avatar of %s is %s", (email, initials) => {
    expect(avatarInitials(email)).toBe(initials);
  });

  it("shows the accent plan tag, a full bar for use over the quota, and this device when the list is empty", () => {
    panel();
    expect(screen.getByText("Pro").className).toContain("tag--accent");
    expect(screen.getByText("15 min used of 10 min today")).toBeTruthy();
    expect(document.querySelector(".account-usage__fill")?.getAttribute("data-percent")).toBe("100");
    const list = screen.getByRole("list", { name: "Registered devices" });
    expect(within(list).getByText("linux · this device · Added date unavailable")).toBeTruthy();
  });

  it("offers the keychain retry only for a failed save, locked while busy", async () => {
    const props = panel({ keychainSaveFailed: true, authBusy: true });
    const retry = screen.getByRole("button", { name: "Try saving again" }) as HTMLButtonElement;
    expect(retry.disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Sign out" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: "Open web dashboard" }));
    expect(props.openExternal).toHaveBeenCalledWith("https://murvo.app/dashboard");
  });

  it("a saved sign-in waiting for the backend can be signed out without a session context", async () => {
    const props = panel({ sessionContext: null, restoreDeferred: true });
    expect(screen.getByText("Sign in from the main dictation screen to view your account.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(props.onSignOut).toHaveBeenCalled();
  });
});

describe("privacy receipts", () => {
  it("the report counts every loaded item and says when more exist; the timeline shows ten", async () => {
    const items = Array.from({ length: 37 }, (_, i) => ({ id: `h${i}`, text: "one two  three", createdAt: "2026-03-04T10:05:00Z", language: i ? "he" : "auto" }));
    const writeClipboard = vi.fn(async () => {});
    render(<PrivacyReceiptsPanel historyItems={items} hasOlderHistory storeHistory writeClipboard={writeClipboard} now={() => new Date(2026, 2, 5)} />);
    expect(screen.getAllByRole("listitem")).toHaveLength(10);
    expect(screen.getAllByText("3 words")).toHaveLength(10);
    expect(screen.getAllByText("HE")).toHaveLength(9);
    await userEvent.click(screen.getByRole("button", { name: "Copy privacy report" }));
    expect(writeClipboard).toHaveBeenCalledWith(
      [
        "Murvo privacy report · March 5, 2026",
        "Total dictations loaded: 37+ (more available)",
        "Audio stored: 0 bytes",
        "Dictations shown in report: 37+ (more available)",
        "Server retention: 14 days (History on)",
      ].join("\n"),
    );
    expect(privacyReport({ itemCount: 0, moreAvailable: false, storeHistory: false, today: new Date(2026, 0, 1) }).split("\n")[4]).toBe(
      "Server retention: 0 seconds",
    );
  });
});
