/** The end of an exhaustive switch: a case left out makes `value` not `never`, and the call fails to compile. */
export function assertNever(value: never): never {
  throw new Error(`unexpected value: ${JSON.stringify(value)}`);
}
