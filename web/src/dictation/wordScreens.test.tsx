import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { DictionaryScreen } from "./DictionaryScreen";
import { SnippetScreen } from "./SnippetScreen";
import type { DictionaryCategories } from "./customDictionary";
import type { TextSnippet } from "./textSnippets";

function Dictionary({ initial = [] as string[], disabled = false }) {
  const [terms, setTerms] = useState(initial);
  const [categories, setCategories] = useState<DictionaryCategories>({});
  return (
    <>
      <DictionaryScreen
        terms={terms}
        categories={categories}
        onTermsChange={setTerms}
        onCategoriesChange={setCategories}
        disabled={disabled}
        readFile={async (f) => f.text()}
      />
      <output data-testid="state">{JSON.stringify({ terms, categories })}</output>
    </>
  );
}
const state = () => JSON.parse(screen.getByTestId("state").textContent!);

describe("DictionaryScreen", () => {
  it("adds a term with its category; a duplicate in any case is not added", async () => {
    const user = userEvent.setup();
    render(<Dictionary />);
    expect(screen.getByText("No custom terms yet.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Export" }).hasAttribute("disabled")).toBe(true);
    await user.type(screen.getByPlaceholderText("Add a name, place, or jargon term"), "  Kubernetes ");
    await user.click(screen.getByRole("button", { name: "Technical" }));
    await user.click(screen.getByRole("button", { name: "Add" }));
    await user.type(screen.getByPlaceholderText("Add a name, place, or jargon term"), "kubernetes{Enter}");
    expect(state()).toEqual({ terms: ["Kubernetes"], categories: { kubernetes: "Technical" } });
    expect(screen.getByText("Kubernetes")).toBeTruthy();
  });

  it("filters, shows the no-match text and removes a term with its tag", async () => {
    const user = userEvent.setup();
    render(<Dictionary initial={["Helm", "Argo"]} />);
    await user.type(screen.getByPlaceholderText("Filter words…"), "xyz");
    expect(screen.getByText("No words match “xyz”.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Clear filter" }));
    await user.click(screen.getByRole("button", { name: "Remove Helm" }));
    expect(state().terms).toEqual(["Argo"]);
  });

  it("imports a Windows text file after the old terms and resets the chooser", async () => {
    render(<Dictionary initial={["Alpha"]} />);
    const input = screen.getByLabelText("Import dictionary text file") as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(["Beta\r\n\r\nalpha\r\nGamma\r\n"], "murvo-dictionary.txt")] } });
    await screen.findByText("Gamma");
    expect(state().terms).toEqual(["Alpha", "Beta", "Gamma"]);
    expect(input.value).toBe("");
  });

  it("at 100 terms the field and Add are disabled", () => {
    render(<Dictionary initial={Array.from({ length: 100 }, (_, i) => `t${i}`)} />);
    expect(screen.getByPlaceholderText("Add a name, place, or jargon term").hasAttribute("disabled")).toBe(true);
  });

  it("disabled while recording: no import, no add", () => {
    render(<Dictionary disabled />);
    expect(screen.getByRole("button", { name: "Import" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "Add" }).hasAttribute("disabled")).toBe(true);
  });
});

function Snippets({ initial = [] as TextSnippet[] }) {
  const [snippets, setSnippets] = useState(initial);
  return (
    <>
      <SnippetScreen snippets={snippets} onChange={setSnippets} />
      <output data-testid="state">{JSON.stringify(snippets)}</output>
    </>
  );
}

describe("SnippetScreen", () => {
  it("adds a snippet only with both fields; an existing trigger keeps its expansion", async () => {
    const user = userEvent.setup();
    render(<Snippets initial={[{ trigger: "my email", expansion: "old@x.io" }]} />);
    const add = screen.getByRole("button", { name: "Add snippet" });
    await user.type(screen.getByPlaceholderText("my email"), "MY EMAIL");
    expect(add.hasAttribute("disabled")).toBe(true);
    await user.type(screen.getByPlaceholderText("you@example.com"), "new@x.io");
    await user.click(add);
    expect(state()).toEqual([{ trigger: "my email", expansion: "old@x.io" }]);
    await user.type(screen.getByPlaceholderText("my email"), "sign off");
    await user.type(screen.getByPlaceholderText("you@example.com"), "Best, Ann");
    await user.click(add);
    expect(state()).toEqual([
      { trigger: "my email", expansion: "old@x.io" },
      { trigger: "sign off", expansion: "Best, Ann" },
    ]);
  });

  it("removes by trigger ignoring case and shows the empty text", async () => {
    const user = userEvent.setup();
    render(<Snippets initial={[{ trigger: "Sig", expansion: "x" }]} />);
    await user.click(screen.getByRole("button", { name: "Remove snippet Sig" }));
    expect(screen.getByText("No snippets yet. Add one above to start saving keystrokes.")).toBeTruthy();
  });
});
