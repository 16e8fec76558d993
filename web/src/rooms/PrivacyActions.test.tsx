import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { PrivacyActions } from "./PrivacyActions";

function Harness({ invoke, onAfterReset }: { invoke: () => Promise<unknown>; onAfterReset: () => void }) {
  const [confirm, setConfirm] = useState(false);
  const [status, setStatus] = useState("");
  const [storage] = useState(() => new MemoryStorage({ "murvo.desktop.settings.v1": "{}", "murvo.desktop.consent.v1": "{}" }));
  return (
    <PrivacyActions
      onOpenPreferences={() => {}}
      onAfterReset={onAfterReset}
      resetOptions={{ storage, invoke: invoke as never }}
      confirmRequested={confirm}
      setConfirmRequested={setConfirm}
      statusMessage={status}
      setStatusMessage={setStatus}
    />
  );
}

describe("PrivacyActions", () => {
  it("a second press of the wipe while the first runs does nothing", async () => {
    let finish: () => void = () => {};
    const invoke = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const onAfterReset = vi.fn();
    render(<Harness invoke={invoke} onAfterReset={onAfterReset} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete all local data" }));
    const yes = screen.getByRole("button", { name: "Yes, wipe my data" });
    fireEvent.click(yes);
    fireEvent.click(yes);
    expect(invoke).toHaveBeenCalledTimes(1);
    finish();
    await screen.findByText("Cleared 2 local data entries and the keychain session.");
    await waitFor(() => expect(onAfterReset).toHaveBeenCalledTimes(1));
  });
});

describe("PrivacyActions", () => {
  function Host({ storage, invoke, after }: { storage: MemoryStorage; invoke?: () => Promise<unknown>; after: () => void }) {
    const [confirm, setConfirm] = useState(false);
    const [message, setMessage] = useState("");
    return (
      <PrivacyActions
        onOpenPreferences={() => {}}
        onAfterReset={after}
        resetOptions={{ storage, invoke: invoke as never }}
        confirmRequested={confirm}
        setConfirmRequested={setConfirm}
        statusMessage={message}
        setStatusMessage={setMessage}
      />
    );
  }

  it("asks first, wipes the desktop keys and the keychain, and says what it did", async () => {
    const storage = new MemoryStorage({ "murvo.desktop.settings.v1": "{}", "murvo.desktop.consent.v1": "{}", "murvo.desktop.x": "1", "murvo:textSnippets": "[]" });
    const after = vi.fn();
    render(<Host storage={storage} invoke={() => Promise.resolve(null)} after={after} />);
    expect(screen.getByRole("region", { name: "Privacy and data controls" })).toBeTruthy();
    fireEvent.click(screen.getByText("Delete all local data"));
    expect(screen.queryByText("Delete all local data")).toBeNull();
    expect(screen.getByRole("alertdialog", { name: "Confirm local data deletion" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Yes, wipe my data")));
    expect(screen.getByRole("status").textContent).toBe("Cleared 3 local data entries and the keychain session.");
    expect([...storage.map.keys()]).toEqual(["murvo:textSnippets"]);
    expect(after).toHaveBeenCalledWith({ storageKeysCleared: 3, keychainCleared: "yes", errors: [] });
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("reports a failing keychain and logs the errors", async () => {
    const storage = new MemoryStorage({ "murvo.desktop.settings.v1": "{}" });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Host storage={storage} invoke={() => Promise.reject("locked")} after={() => {}} />);
    fireEvent.click(screen.getByText("Delete all local data"));
    await act(async () => fireEvent.click(screen.getByText("Yes, wipe my data")));
    expect(screen.getByRole("status").textContent).toBe(
      "Cleared 1 local data entry, but 1 entry could not be removed. Try again, then contact support if it keeps failing.",
    );
    expect(log).toHaveBeenCalledWith("local-data reset errors", ["failed to clear keychain: locked"]);
    log.mockRestore();
  });

  it("cancel drops the request and keeps the data", () => {
    const storage = new MemoryStorage({ "murvo.desktop.settings.v1": "{}" });
    render(<Host storage={storage} after={() => {}} />);
    fireEvent.click(screen.getByText("Delete all local data"));
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(storage.map.size).toBe(1);
  });
});
