// The two tray images, drawn at compile time into the program's read-only data.
#include "tray/tray.h"

namespace murvo {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kDark{0x0f, 0x12, 0x14};
constexpr Rgb kLight{0xf5, 0xf7, 0xf9};
constexpr Rgb kBlue{0x7d, 0xd3, 0xfc};

// Paints in layers, later ones over earlier ones: square, brackets, bars. Pixels that are not
// painted keep alpha 0 and stay transparent.
constexpr TrayImage draw_mark(Rgb outer, Rgb centre) {
  TrayImage px{};
  constexpr int size = 32;
  auto set = [&px](int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= size || y >= size) return;
    // Four bytes per pixel, row by row: (31, 31) starts at 4092 and ends the array at 4095.
    auto i = static_cast<std::size_t>((y * size + x) * 4);
    px[i] = c.r;
    px[i + 1] = c.g;
    px[i + 2] = c.b;
    px[i + 3] = 255;
  };
  // dark square with rounded corners
  constexpr int r = 7;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // The nearest point of the inner square 7..24; inside it the distance is 0. For (0, 0) that
      // is (7, 7), and 49 + 49 exceeds 49, so the corner stays clear, while (7, 0) gives 49 and is
      // painted.
      int cx = x < r ? r : (x > size - 1 - r ? size - 1 - r : x);
      int cy = y < r ? r : (y > size - 1 - r ? size - 1 - r : y);
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) set(x, y, kDark);
    }
  // angle brackets
  for (int i = 0; i < 6; ++i)
    for (int w = 0; w < 2; ++w) {
      set(9 - i + w, 10 + i, outer);
      set(9 - i + w, 21 - i, outer);
      set(22 + i - w, 10 + i, outer);
      set(22 + i - w, 21 - i, outer);
    }
  // outer bars, then the centre bar
  for (int y = 12; y <= 19; ++y) {
    set(12, y, outer);
    set(13, y, outer);
    set(18, y, outer);
    set(19, y, outer);
  }
  for (int y = 9; y <= 22; ++y) {
    set(15, y, centre);
    set(16, y, centre);
  }
  return px;
}

}  // namespace

constinit const TrayImage TRAY_ICON_IDLE_RGBA = draw_mark(kLight, kBlue);
constinit const TrayImage TRAY_ICON_RECORDING_RGBA = draw_mark(kBlue, kLight);

}  // namespace murvo
