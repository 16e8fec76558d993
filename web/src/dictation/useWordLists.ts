// The custom dictionary with its categories and the text snippets, loaded from their stores once
// and written back on every change. The recorder reads the current lists through `get`.
import { useCallback, useMemo, useState } from "react";
import type { StorageLike } from "../runtime/storage";
import { useOwnStore, useStore } from "../state/store";
import { loadDictionary, loadDictionaryCategories, saveDictionary, saveDictionaryCategories, type DictionaryCategories } from "./customDictionary";
import { loadSnippets, saveSnippets, type TextSnippet } from "./textSnippets";

export function useWordLists(storage: StorageLike | null) {
  const store = useOwnStore<{ dictionaryTerms: string[]; snippets: TextSnippet[] }>(() => ({
    dictionaryTerms: loadDictionary(storage),
    snippets: loadSnippets(storage),
  }));
  const { dictionaryTerms, snippets } = useStore(store);
  const [dictionaryCategories, setCategoriesState] = useState<DictionaryCategories>(() => loadDictionaryCategories(storage));

  const setDictionaryTerms = useCallback((terms: string[]) => store.set({ dictionaryTerms: saveDictionary(storage, terms) }), [store, storage]);
  const setSnippets = useCallback((list: TextSnippet[]) => store.set({ snippets: saveSnippets(storage, list) }), [store, storage]);
  const setDictionaryCategories = useCallback(
    (categories: DictionaryCategories) => {
      setCategoriesState(categories);
      saveDictionaryCategories(storage, categories);
    },
    [storage],
  );

  return useMemo(
    () => ({
      dictionaryTerms,
      snippets,
      dictionaryCategories,
      get: store.get,
      setDictionaryTerms,
      setSnippets,
      setDictionaryCategories,
    }),
    [dictionaryTerms, snippets, dictionaryCategories, store, setDictionaryTerms, setSnippets, setDictionaryCategories],
  );
}

export type WordLists = ReturnType<typeof useWordLists>;
