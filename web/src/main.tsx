import "./style/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { viewFromSearch } from "./views/selectView";
import { MainPlaceholder } from "./views/MainPlaceholder";

function bootstrap() {
  const root = document.getElementById("root");
  if (!root) return;
  const view = viewFromSearch(window.location.search);
  createRoot(root).render(
    <StrictMode>
      <MainPlaceholder view={view} />
    </StrictMode>,
  );
}

bootstrap();
