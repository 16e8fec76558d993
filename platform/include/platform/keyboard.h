#pragma once
#include "platform/result.h"

namespace platform {
// Synthesised key input (the paste and copy chords).
class KeySynth {
 public:
  virtual ~KeySynth() = default;
  virtual Outcome press_control() = 0;
  virtual Outcome release_control() = 0;
  virtual Outcome click_char(char c) = 0;  // press and release one character key
};
}  // namespace platform
