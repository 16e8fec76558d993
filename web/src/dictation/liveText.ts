/** The text the slip shows while dictating: what is settled and what may still change. */
export interface LiveText {
  settledText: string;
  partialText: string;
}
