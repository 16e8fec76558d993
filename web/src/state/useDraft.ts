// A field's own copy of a value while it is being edited. A value set elsewhere replaces the copy in
// the same render: synced in an effect, it would land after the first input on a busy page and put
// the old value back in front of what was typed.
import { useState } from "react";

export function useDraft<T>(value: T): [T, (next: T) => void] {
  const [draft, setDraft] = useState(value);
  const [draftOf, setDraftOf] = useState(value);
  if (!Object.is(draftOf, value)) {
    setDraftOf(value);
    setDraft(value);
  }
  return [draft, setDraft];
}
