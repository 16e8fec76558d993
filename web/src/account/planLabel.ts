// A plan name as the account room and its summary show it: pro_monthly reads "Pro Monthly".
export function planLabel(plan: string | null | undefined): string | null {
  const trimmed = (plan ?? "").trim();
  if (trimmed === "") return null;
  const pieces = trimmed.split(/[_-]+/).filter((piece) => piece !== "");
  if (pieces.length === 0) return null;
  return pieces.map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1)).join(" ");
}

/** The first two characters of the e-mail's local part, upper-cased; "?" when there are none. */
export function avatarInitials(email: string): string {
  const local = email.split("@", 1)[0] ?? "";
  const initials = [...local].slice(0, 2).join("").toUpperCase();
  return initials === "" ? "?" : initials;
}

/** Usage in whole minutes; the bar is capped at a full one. */
export function usageFigures(quotaSeconds: number, usedSecondsToday: number) {
  return {
    quotaMinutes: Math.round(quotaSeconds / 60),
    usedMinutes: Math.round(usedSecondsToday / 60),
    percent: Math.min(100, Math.round((usedSecondsToday / quotaSeconds) * 100)),
  };
}
