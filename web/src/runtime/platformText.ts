/** navigator.platform and the user agent together: what the texts that differ by platform go by. */
export function currentPlatformText(): string {
  if (typeof navigator === "undefined") return "";
  return `${navigator.platform ?? ""} ${navigator.userAgent ?? ""}`;
}
