// The Murvo mark as 32 x 32 RGBA: a dark rounded square, two angle brackets and two outer bars
// around a centre bar. "recording" swaps the bracket and centre colours.
const DARK = [0x0f, 0x12, 0x14];
const LIGHT = [0xf5, 0xf7, 0xf9];
const BLUE = [0x7d, 0xd3, 0xfc];

export function drawMark(kind = "window") {
  const size = 32;
  const px = new Uint8Array(size * size * 4);
  const [outer, centre] = kind === "recording" ? [BLUE, LIGHT] : [LIGHT, BLUE];
  const set = (x, y, c) => {
    if (x < 0 || y < 0 || x >= size || y >= size) return;
    const i = (y * size + x) * 4;
    px[i] = c[0];
    px[i + 1] = c[1];
    px[i + 2] = c[2];
    px[i + 3] = 255;
  };
  const r = 7;
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const cx = Math.min(Math.max(x, r), size - 1 - r);
      const cy = Math.min(Math.max(y, r), size - 1 - r);
      if ((x - cx) ** 2 + (y - cy) ** 2 <= r * r) set(x, y, DARK);
    }
  // angle brackets < >
  for (let i = 0; i < 6; i++) {
    for (let w = 0; w < 2; w++) {
      set(9 - i + w, 10 + i, outer);
      set(9 - i + w, 21 - i, outer);
      set(22 + i - w, 10 + i, outer);
      set(22 + i - w, 21 - i, outer);
    }
  }
  // outer bars and centre bar
  for (let y = 12; y <= 19; y++) {
    set(12, y, outer);
    set(13, y, outer);
    set(18, y, outer);
    set(19, y, outer);
  }
  for (let y = 9; y <= 22; y++) {
    set(15, y, centre);
    set(16, y, centre);
  }
  return px;
}
