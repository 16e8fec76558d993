// Catches a render error anywhere below it and shows a card that reloads the page.
import { Component, type ErrorInfo, type ReactNode } from "react";
import type { CaptureException } from "../telemetry/crashReports";

export type { CaptureException };

interface Props {
  children?: ReactNode;
  captureException?: CaptureException;
  reload?: () => void;
}

export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    const stack = info.componentStack ?? "";
    console.error("[ErrorBoundary]", error, stack);
    try {
      this.props.captureException?.(error, { componentStack: stack, source: "ErrorBoundary" });
    } catch {
      // reporting must not fail the card
    }
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.reload ?? (() => window.location.reload());
    return (
      <div className="app-error" role="alert">
        <div className="panel app-error__card">
          <h1 className="app-error__title">Something went wrong</h1>
          <p>An unexpected error occurred. Restart Murvo, then try again.</p>
          <button type="button" className="btn btn--primary" onClick={reload}>
            Restart Murvo
          </button>
        </div>
      </div>
    );
  }
}
