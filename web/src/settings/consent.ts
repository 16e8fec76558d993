// The privacy-consent record and the region guess that frames the privacy dialog.
import { isPlainObject } from "../runtime/isPlainObject";
import type { StorageLike } from "../runtime/storage";
import { storageKeys } from "./storageKeys";

export interface ConsentRecord {
  usageAnalyticsOptedIn: boolean;
  crashReportsOptedIn: boolean;
  /** ISO 8601 time of the decision; null while undecided. */
  decidedAt: string | null;
  policyVersion: number;
}

export type Region = "EU" | "non-EU" | "unknown";

export const consentPolicyVersion = 1;

export const undecidedConsent: Readonly<ConsentRecord> = Object.freeze({
  usageAnalyticsOptedIn: false,
  crashReportsOptedIn: false,
  decidedAt: null,
  policyVersion: 0,
});

function isValidRecord(value: unknown): value is ConsentRecord {
  return (
    isPlainObject(value) &&
    typeof value.usageAnalyticsOptedIn === "boolean" &&
    typeof value.crashReportsOptedIn === "boolean" &&
    (value.decidedAt === null || typeof value.decidedAt === "string") &&
    typeof value.policyVersion === "number"
  );
}

export function readConsent(storage: StorageLike | null | undefined): ConsentRecord {
  try {
    if (!storage) return { ...undecidedConsent };
    const text = storage.getItem(storageKeys.consent);
    if (!text) return { ...undecidedConsent };
    const value: unknown = JSON.parse(text);
    if (!isValidRecord(value)) return { ...undecidedConsent };
    return {
      usageAnalyticsOptedIn: value.usageAnalyticsOptedIn,
      crashReportsOptedIn: value.crashReportsOptedIn,
      decidedAt: value.decidedAt,
      policyVersion: value.policyVersion,
    };
  } catch {
    return { ...undecidedConsent };
  }
}

export function storeConsent(
  storage: StorageLike | null | undefined,
  record: Partial<ConsentRecord>,
  now: () => Date = () => new Date(),
): ConsentRecord {
  const normalised: ConsentRecord = {
    usageAnalyticsOptedIn: Boolean(record.usageAnalyticsOptedIn),
    crashReportsOptedIn: Boolean(record.crashReportsOptedIn),
    decidedAt: typeof record.decidedAt === "string" && record.decidedAt.trim() !== "" ? record.decidedAt : now().toISOString(),
    policyVersion:
      typeof record.policyVersion === "number" && Number.isFinite(record.policyVersion)
        ? record.policyVersion
        : consentPolicyVersion,
  };
  if (storage) {
    try {
      storage.setItem(storageKeys.consent, JSON.stringify(normalised));
    } catch {
      // the decision still holds for this run
    }
  }
  return normalised;
}

export function needsConsentDecision(record: ConsentRecord, forced = false): boolean {
  return forced || record.decidedAt === null || record.policyVersion < consentPolicyVersion;
}

export function acceptedConsent(
  choice: { usageAnalyticsOptedIn: boolean; crashReportsOptedIn: boolean },
  now: () => Date = () => new Date(),
): ConsentRecord {
  return {
    usageAnalyticsOptedIn: Boolean(choice.usageAnalyticsOptedIn),
    crashReportsOptedIn: Boolean(choice.crashReportsOptedIn),
    decidedAt: now().toISOString(),
    policyVersion: consentPolicyVersion,
  };
}

export function declinedConsent(now: () => Date = () => new Date()): ConsentRecord {
  return { usageAnalyticsOptedIn: false, crashReportsOptedIn: false, decidedAt: now().toISOString(), policyVersion: consentPolicyVersion };
}

/** The privacy dialog's initial toggles: off in every region. */
export function consentDefaultsForRegion(region: Region): ConsentRecord {
  void region;
  return { ...undecidedConsent };
}

const nonEuEuropeanZones = new Set([
  "Europe/Moscow",
  "Europe/Kaliningrad",
  "Europe/Samara",
  "Europe/Volgograd",
  "Europe/Saratov",
  "Europe/Ulyanovsk",
  "Europe/Astrakhan",
  "Europe/Kirov",
  "Europe/Simferopol",
  "Europe/Istanbul",
  "Europe/Minsk",
  "Europe/Kiev",
  "Europe/Kyiv",
  "Europe/Uzhgorod",
  "Europe/Zaporozhye",
]);
const euPrefixes = ["Europe/", "Atlantic/Azores", "Atlantic/Canary", "Atlantic/Faroe", "Atlantic/Madeira", "Atlantic/Reykjavik"];

export function regionFromTimeZone(name: unknown): Region {
  if (typeof name !== "string" || name.trim() === "") return "unknown";
  const zone = name.trim();
  if (nonEuEuropeanZones.has(zone)) return "non-EU";
  if (euPrefixes.some((prefix) => zone.startsWith(prefix))) return "EU";
  return "non-EU";
}

export function guessRegion(intl: typeof Intl | null = globalThis.Intl ?? null): Region {
  try {
    if (!intl || typeof intl.DateTimeFormat !== "function") return "unknown";
    return regionFromTimeZone(new intl.DateTimeFormat().resolvedOptions().timeZone);
  } catch {
    return "unknown";
  }
}
