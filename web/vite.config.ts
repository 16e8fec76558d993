import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // nothing inline: the page runs under a hash-based script policy
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: {
        // font subsets are named by family and script: "heebo-hebrew-<hash>.woff2"
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? "";
          if (name.endsWith(".woff2")) return `assets/${name.replace(/-wght-normal\.woff2$/, "").replace(/\.woff2$/, "")}-[hash][extname]`;
          return "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
    // Every wait in a test is for a state; these limits only end a test that hangs. A busy
    // machine runs a test many times slower than a quiet one, so they are far from its time.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // The suite runs beside the desktop and browser suites: a worker per core left each new
    // worker too little CPU to start inside Vitest's fixed minute on a busy machine.
    maxWorkers: "50%",
  },
});
