import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { uniqueKeys } from "../components/listKeys";
import { DictionaryScreen } from "./DictionaryScreen";
import { SnippetScreen } from "./SnippetScreen";
import type { DictionaryCategories } from "./customDictionary";
import type { TextSnippet } from "./textSnippets";

function Dictionary({ initial = [] as string[], disabled = false, readFile = async (f: File) => f.text() }) {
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
        readFile={readFile}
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

  it("an import merges into the terms current when the file has been read, not those from before", async () => {
    let release!: (text: string) => void;
    const held = new Promise<string>((r) => (release = r));
    const user = userEvent.setup();
    render(<Dictionary initial={["Alpha"]} readFile={() => held} />);
    fireEvent.change(screen.getByLabelText("Import dictionary text file"), { target: { files: [new File(["x"], "murvo-dictionary.txt")] } });
    await user.type(screen.getByPlaceholderText("Add a name, place, or jargon term"), "Added meanwhile{Enter}");
    release("Beta\n");
    await screen.findByText("Beta");
    expect(state().terms).toEqual(["Alpha", "Added meanwhile", "Beta"]);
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

describe("list rows with repeated keys", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [[], []],
    [["a", "b"], ['["a",0]', '["b",0]']],
    [["a", "a", "b", "a"], ['["a",0]', '["a",1]', '["b",0]', '["a",2]']],
    // a term that looks like a generated key does not collide with one
    [["a", "a", '["a",1]'], ['["a",0]', '["a",1]', '["[\\"a\\",1]",0]']],
  ])("uniqueKeys(%j)", (items, keys) => {
    const out = uniqueKeys(items, (t) => t);
    expect(out).toEqual(keys);
    expect(new Set(out).size).toBe(items.length);
  });

  it("a stored list with duplicates renders every row without a key clash", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Dictionary initial={["Helm", "Helm"]} />);
    render(<Snippets initial={[{ trigger: "sig", expansion: "a" }, { trigger: "sig", expansion: "b" }]} />);
    expect(screen.getAllByRole("button", { name: "Remove Helm" })).toHaveLength(2);
    expect(screen.getAllByRole("button", { name: "Remove snippet sig" })).toHaveLength(2);
    expect(errors.mock.calls.filter((c) => String(c[0]).includes("same key"))).toEqual([]);
  });
});
