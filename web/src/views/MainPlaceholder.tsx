import { useMemo } from "react";
import { BrandMark } from "../components/icons";
import { LocaleProvider, useTranslator } from "../i18n/LocaleProvider";
import { resolveLocale } from "../i18n/i18n";
import { localStore } from "../runtime/runtime";
import { loadSettings } from "../settings/settings";
import type { ViewName } from "./selectView";

// Stands in until the main window lands: it shows which page was picked, in the chosen language.
export function MainPlaceholder({ view }: { view: ViewName }) {
  const locale = useMemo(() => resolveLocale(loadSettings(localStore()).uiLanguage, navigator.language), []);
  return (
    <LocaleProvider locale={locale}>
      <PlaceholderBody view={view} />
    </LocaleProvider>
  );
}

function PlaceholderBody({ view }: { view: ViewName }) {
  const t = useTranslator();
  return (
    <main data-view={view} style={{ padding: "var(--space-5)", display: "grid", gap: "var(--space-4)" }}>
      <h1 style={{ display: "flex", alignItems: "center", gap: "var(--space-2)", margin: 0, fontSize: "var(--font-lg)" }}>
        <BrandMark size={20} />
        Murvo
      </h1>
      <p className="panel subtle" style={{ margin: 0 }}>
        {t("slip.empty.transcript_here")}
      </p>
      <p className="muted" style={{ margin: 0 }}>
        {t("slip.hint.press")} <kbd className="kbd">Alt+Space</kbd> {t("slip.hint.in_any_app")}
      </p>
    </main>
  );
}
