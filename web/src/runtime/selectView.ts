export type ViewName = "main" | "preview" | "recording-indicator";

/** `?view=preview` and `?view=recording-indicator` pick the auxiliary pages; anything else is main. */
export function viewFromSearch(search: string): ViewName {
  const view = new URLSearchParams(search).get("view");
  if (view === "preview" || view === "recording-indicator") return view;
  return "main";
}
