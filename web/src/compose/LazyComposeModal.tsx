// The compose dialog as a chunk of its own, loaded the first time it opens and kept mounted after.
import { Suspense, lazy, useState } from "react";
import type { ComposeModalProps } from "./ComposeModal";

const ComposeModal = lazy(() => import("./ComposeModal"));

export function LazyComposeModal(props: ComposeModalProps) {
  const [wanted, setWanted] = useState(props.open);
  if (props.open && !wanted) setWanted(true);
  if (!wanted) return null;
  return (
    <Suspense fallback={null}>
      <ComposeModal {...props} />
    </Suspense>
  );
}
