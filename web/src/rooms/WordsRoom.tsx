// Words: the custom dictionary and the text snippets, both locked while recording.
import { DictionaryScreen } from "../dictation/DictionaryScreen";
import { SnippetScreen } from "../dictation/SnippetScreen";
import type { SettingsRoomProps } from "./roomProps";
import "./settings.css";

export default function WordsRoom({ words, recording }: SettingsRoomProps) {
  if (!words) return null;
  return (
    <div className="settings-section" data-section="words">
      <DictionaryScreen
        terms={words.terms}
        categories={words.categories}
        onTermsChange={words.onTermsChange}
        onCategoriesChange={words.onCategoriesChange}
        disabled={recording}
      />
      <SnippetScreen snippets={words.snippets} onChange={words.onSnippetsChange} disabled={recording} />
    </div>
  );
}
