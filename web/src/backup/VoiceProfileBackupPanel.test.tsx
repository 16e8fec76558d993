import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { VoiceProfileBackupPanel } from "./VoiceProfileBackupPanel";

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

function setup({ confirm = (): boolean => true, answers = {} as Record<string, () => Promise<unknown>> } = {}) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    return (answers[cmd] ?? (async () => null))();
  }) as unknown as Invoke;
  const saveFile = vi.fn();
  render(<VoiceProfileBackupPanel invoke={invoke} confirm={confirm} saveFile={saveFile} />);
  return { calls, saveFile };
}

const exportPass = () => screen.getByLabelText("Backup passphrase");
const importPass = () => screen.getByLabelText("Passphrase");
const importCode = () => screen.getByLabelText("Backup code") as HTMLTextAreaElement;

describe("voice-profile backup", () => {
  it("refuses a seven-character passphrase before any command, and shows an eight-character export's code", async () => {
    const { calls, saveFile } = setup({ answers: { speaker_memory_export: async () => ({ bytesBase64: "TVJWMQ==", byteLength: 80 }) } });
    fireEvent.change(exportPass(), { target: { value: "1234567" } });
    await userEvent.click(screen.getByRole("button", { name: "Create backup code" }));
    expect(screen.getByRole("alert").textContent).toBe("Passphrase must be at least 8 characters.");
    expect(calls).toEqual([]);
    fireEvent.change(exportPass(), { target: { value: "12345678" } });
    await userEvent.click(screen.getByRole("button", { name: "Create backup code" }));
    await waitFor(() => expect((screen.getByLabelText("Voice profile backup code") as HTMLTextAreaElement).value).toBe("TVJWMQ=="));
    expect(calls).toEqual([["speaker_memory_export", { passphrase: "12345678" }]]);
    await userEvent.click(screen.getByRole("button", { name: "Save to file" }));
    expect(saveFile).toHaveBeenCalledWith("murvo-voice-profile-backup.txt", "TVJWMQ==");
  });

  it("a wrong passphrase gives the fixed message and keeps the fields; the right one restores and empties them", async () => {
    let fail = true;
    const { calls } = setup({
      answers: {
        speaker_memory_import: async () => {
          if (fail) throw "Incorrect passphrase or corrupted backup blob.";
          return null;
        },
      },
    });
    fireEvent.change(importCode(), { target: { value: "  CODE==\n" } });
    fireEvent.change(importPass(), { target: { value: "wrong pass " } });
    await userEvent.click(screen.getByRole("button", { name: "Restore" }));
    await screen.findByText("Couldn't restore the voice profile. Check the backup code and passphrase, then try again.");
    expect(screen.queryByText(/Incorrect passphrase/)).toBeNull();
    expect(importCode().value).toBe("  CODE==\n");
    expect(calls).toEqual([["speaker_memory_import", { blobBase64: "CODE==", passphrase: "wrong pass " }]]);
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Restore" }));
    await screen.findByText("Restored — restart Murvo to finish.");
    expect(importCode().value).toBe("");
    expect((importPass() as HTMLInputElement).value).toBe("");
  });

  it("a blank code or a declined confirmation sends nothing", async () => {
    const { calls } = setup({ confirm: () => false });
    fireEvent.change(importPass(), { target: { value: "12345678" } });
    await userEvent.click(screen.getByRole("button", { name: "Restore" }));
    expect(screen.getByRole("alert").textContent).toBe("Paste your backup code first.");
    fireEvent.change(importCode(), { target: { value: "CODE==" } });
    await userEvent.click(screen.getByRole("button", { name: "Restore" }));
    expect(calls).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a backup file opened through the file input fills the code", async () => {
    setup();
    const file = new File(["FILECODE==\n"], "backup.txt", { type: "text/plain" });
    await userEvent.upload(screen.getByLabelText("Open backup file…"), file);
    await waitFor(() => expect(importCode().value).toBe("FILECODE=="));
  });
});
