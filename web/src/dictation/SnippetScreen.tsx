import { useState } from "react";
import { uniqueKeys } from "../components/listKeys";
import { MAX_EXPANSION_LENGTH, MAX_SNIPPETS, MAX_TRIGGER_LENGTH, normalizeSnippets, type TextSnippet } from "./textSnippets";

export interface SnippetScreenProps {
  snippets: readonly TextSnippet[];
  onChange: (snippets: TextSnippet[]) => void;
  disabled?: boolean;
}

export function SnippetScreen({ snippets, onChange, disabled = false }: SnippetScreenProps) {
  const [trigger, setTrigger] = useState("");
  const [expansion, setExpansion] = useState("");
  const full = snippets.length >= MAX_SNIPPETS;
  const locked = disabled || full;

  const add = () => {
    if (!trigger.trim() || !expansion.trim()) return;
    onChange(normalizeSnippets([...snippets, { trigger, expansion }]));
    setTrigger("");
    setExpansion("");
  };

  const remove = (value: string) => {
    const key = value.toLocaleLowerCase();
    onChange(normalizeSnippets(snippets.filter((s) => s.trigger.toLocaleLowerCase() !== key)));
  };

  const keys = uniqueKeys(snippets, (s) => s.trigger);
  return (
    <section className="words-screen snippet-screen" aria-labelledby="snippets-heading">
      <h3 id="snippets-heading">Text snippets</h3>
      <p>
        Define a phrase you can say and the text it expands into. Say “my email” and Murvo types your address; say “sign off” for your
        signature. Triggers match whole words, any case.
      </p>
      <form
        className="words-screen__add"
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <label>
          When I say
          <input type="text" value={trigger} maxLength={MAX_TRIGGER_LENGTH} placeholder="my email" disabled={locked} onChange={(e) => setTrigger(e.target.value)} />
        </label>
        <label>
          Type this
          <textarea
            rows={2}
            value={expansion}
            maxLength={MAX_EXPANSION_LENGTH}
            placeholder="you@example.com"
            disabled={locked}
            onChange={(e) => setExpansion(e.target.value)}
          />
        </label>
        <button type="submit" disabled={locked || !trigger.trim() || !expansion.trim()}>
          Add snippet
        </button>
      </form>
      {snippets.length === 0 ? (
        <p className="words-screen__empty">No snippets yet. Add one above to start saving keystrokes.</p>
      ) : (
        <ul className="words-screen__list">
          {snippets.map((s, i) => (
            <li key={keys[i]}>
              <span className="snippet-screen__trigger">{s.trigger}</span>
              <span aria-hidden="true">→</span>
              <span className="snippet-screen__expansion">{s.expansion}</span>
              <button type="button" aria-label={`Remove snippet ${s.trigger}`} disabled={disabled} onClick={() => remove(s.trigger)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
