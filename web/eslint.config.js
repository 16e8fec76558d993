// Lint of the web interface; runs in the web-unit suite. The hooks rules are errors: a callback
// that must read the latest value reads it through a named ref, not by silencing the rule.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "tests/page/.fixture-dist/", "tests/page/results/"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" }],
      // a default given before a try that may overwrite it reads more plainly than a bare declaration
      "no-useless-assignment": "off",
      // errors are values here: a rethrown message is the user's sentence, its cause is not shown
      "preserve-caught-error": "off",
    },
  },
  {
    // fixtures stand in for platform objects with partial shapes
    files: ["**/*.test.{ts,tsx}", "**/*.testing.ts", "src/testing/**"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
);
