// The privacy dialog is rarely shown: it loads as a chunk of its own the first time it opens.
import { lazy, Suspense } from "react";
import type { ConsentModalProps } from "./ConsentModal";

const ConsentModal = lazy(() => import("./ConsentModal"));

export function LazyConsentModal(props: ConsentModalProps) {
  return (
    <Suspense fallback={null}>
      <ConsentModal {...props} />
    </Suspense>
  );
}
