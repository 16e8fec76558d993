import type { ViewName } from "./selectView";

// Stands in until the views land; it shows which page was picked.
export function MainPlaceholder({ view }: { view: ViewName }) {
  return (
    <main data-view={view}>
      <h1>Murvo</h1>
    </main>
  );
}
