import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { uniqueKeys } from "../components/listKeys";
import {
  MAX_TERM_LENGTH,
  MAX_TERMS,
  dictionaryCategories,
  downloadDictionary,
  mergeImportedTerms,
  normalizeDictionary,
  type DictionaryCategories,
  type DictionaryCategory,
} from "./customDictionary";

export interface DictionaryScreenProps {
  terms: readonly string[];
  categories: DictionaryCategories;
  onTermsChange: (terms: string[]) => void;
  onCategoriesChange: (categories: DictionaryCategories) => void;
  disabled?: boolean;
  /** Reads a chosen file as text; the web platform's by default. */
  readFile?: (file: File) => Promise<string>;
}

const readAsText = (file: File) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });

export function DictionaryScreen({
  terms,
  categories,
  onTermsChange,
  onCategoriesChange,
  disabled = false,
  readFile = readAsText,
}: DictionaryScreenProps) {
  const [draft, setDraft] = useState("");
  const [category, setCategory] = useState<DictionaryCategory>("Other");
  const [filter, setFilter] = useState("");
  const fileInput = useRef<HTMLInputElement>(null);
  // the file is read asynchronously: merge into the terms current when it arrives
  const latestTerms = useRef(terms);
  useEffect(() => {
    latestTerms.current = terms;
  }, [terms]);
  const full = terms.length >= MAX_TERMS;

  const add = () => {
    const term = draft.trim();
    if (!term) return;
    onTermsChange(normalizeDictionary([...terms, term]));
    onCategoriesChange({ ...categories, [term.toLowerCase()]: category });
    setDraft("");
  };

  const remove = (term: string) => {
    onTermsChange(terms.filter((t) => t !== term));
    const next = { ...categories };
    delete next[term.toLowerCase()];
    onCategoriesChange(next);
  };

  const importFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    if (file) {
      try {
        const text = await readFile(file);
        onTermsChange(mergeImportedTerms(latestTerms.current, text));
      } catch {
        // an unreadable file adds nothing
      }
    }
    input.value = "";
  };

  const needle = filter.toLowerCase();
  const shown = terms.filter((t) => t.toLowerCase().includes(needle));
  const keys = uniqueKeys(shown, (t) => t);

  return (
    <section className="words-screen dictionary-screen" aria-labelledby="dictionary-heading">
      <header className="words-screen__header">
        <h3 id="dictionary-heading">Custom dictionary</h3>
        <div className="words-screen__actions">
          <button type="button" title="Download dictionary as text file" disabled={terms.length === 0} onClick={() => downloadDictionary(terms)}>
            Export
          </button>
          <button
            type="button"
            title="Import words from a text file (one word per line)"
            disabled={disabled}
            onClick={() => fileInput.current?.click()}
          >
            Import
          </button>
          <input ref={fileInput} type="file" accept=".txt" hidden aria-label="Import dictionary text file" onChange={importFile} />
        </div>
      </header>
      <p>Add names and terms Murvo gets wrong — it will spell them your way.</p>
      <form
        className="words-screen__add"
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <input
          type="text"
          value={draft}
          maxLength={MAX_TERM_LENGTH}
          placeholder="Add a name, place, or jargon term"
          aria-label="Add a name, place, or jargon term"
          disabled={disabled || full}
          onChange={(e) => setDraft(e.target.value)}
        />
        <div className="words-screen__chips" role="group" aria-label="Category">
          {dictionaryCategories.map((c) => (
            <button key={c} type="button" className="chip" aria-pressed={category === c} onClick={() => setCategory(c)}>
              {c}
            </button>
          ))}
        </div>
        <button type="submit" disabled={disabled || full || draft.trim() === ""}>
          Add
        </button>
      </form>
      {terms.length > 0 && (
        <div className="words-screen__filter">
          <input type="search" placeholder="Filter words…" aria-label="Filter words…" value={filter} onChange={(e) => setFilter(e.target.value)} />
          {filter && (
            <button type="button" aria-label="Clear filter" onClick={() => setFilter("")}>
              ×
            </button>
          )}
        </div>
      )}
      {terms.length === 0 ? (
        <p className="words-screen__empty">No custom terms yet.</p>
      ) : shown.length === 0 ? (
        <p className="words-screen__empty">No words match “{filter}”.</p>
      ) : (
        <ul className="words-screen__list">
          {shown.map((term, i) => {
            const tag = categories[term.toLowerCase()];
            return (
              <li key={keys[i]}>
                {tag && <span className="words-screen__tag">{tag}</span>}
                <span>{term}</span>
                <button type="button" aria-label={`Remove ${term}`} disabled={disabled} onClick={() => remove(term)}>
                  ×
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
