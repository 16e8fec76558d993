import { fireEvent, render, screen, waitFor } from "@testing-library/react";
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
