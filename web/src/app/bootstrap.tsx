// The page's entry: pick the view from the address, report stray errors, render the tree.
import { StrictMode, Suspense, lazy, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { PreviewView } from "../views/PreviewView";
import { RecordingIndicatorView } from "../views/RecordingIndicatorView";
import { viewFromSearch, type ViewName } from "../runtime/selectView";
import { ErrorBoundary, type CaptureException } from "./ErrorBoundary";
import { captureException as defaultCapture } from "../telemetry/crashReports";

/** "preview" and "recording-indicator" pick those pages; anything else, or a failure, the main window. */
export function readView(win: Pick<Window, "location"> | undefined): ViewName {
  try {
    if (!win) return "main";
    return viewFromSearch(win.location.search);
  } catch {
    return "main";
  }
}

const asError = (value: unknown) => (value instanceof Error ? value : new Error(String(value)));

export function installErrorReporting(win: Window, capture: CaptureException): () => void {
  const onRejection = (event: PromiseRejectionEvent) => {
    try {
      capture(asError(event.reason), { source: "unhandledrejection" });
    } catch {
      // reporting must never throw into the page
    }
  };
  const onError = (event: ErrorEvent) => {
    try {
      capture(event.error instanceof Error ? event.error : new Error(event.message), { source: "window.error" });
    } catch {
      // reporting must never throw into the page
    }
  };
  win.addEventListener("unhandledrejection", onRejection);
  win.addEventListener("error", onError);
  return () => {
    win.removeEventListener("unhandledrejection", onRejection);
    win.removeEventListener("error", onError);
  };
}

// The main window is a chunk of its own: the preview and indicator pages never load its code.
const MainWindow = lazy(() => import("./App").then((module) => ({ default: module.App })));

export function pageFor(view: ViewName): ReactNode {
  switch (view) {
    case "preview":
      return <PreviewView />;
    case "recording-indicator":
      return <RecordingIndicatorView />;
    case "main":
      return (
        <Suspense fallback={null}>
          <MainWindow />
        </Suspense>
      );
  }
}

export function bootstrap(options: { win?: Window; capture?: CaptureException; page?: (view: ViewName) => ReactNode } = {}) {
  const win = options.win ?? (typeof window === "undefined" ? undefined : window);
  const view = readView(win);
  if (!win) return;
  const doc = win.document;
  const root = doc.getElementById("root");
  if (view === "recording-indicator") {
    doc.documentElement.style.background = "transparent";
    doc.body.style.background = "transparent";
    doc.body.style.margin = "0";
    if (root) root.style.background = "transparent";
  }
  const capture = options.capture ?? defaultCapture;
  installErrorReporting(win, capture);
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary captureException={capture}>{(options.page ?? pageFor)(view)}</ErrorBoundary>
    </StrictMode>,
  );
}
