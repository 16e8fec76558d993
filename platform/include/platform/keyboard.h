#pragma once
#include <memory>

#include "platform/result.h"

namespace platform {

// One synthesiser: created for a chord, released (its connection closed) when destroyed.
class KeyInput {
 public:
  virtual ~KeyInput() = default;
  virtual Outcome press_control() = 0;
  virtual Outcome release_control() = 0;
  virtual Outcome click_char(char c) = 0;  // press and release one character key
};

// Synthesised key input (the paste and copy chords).
class KeySynth {
 public:
  virtual ~KeySynth() = default;
  virtual Result<std::unique_ptr<KeyInput>> create() = 0;
};

}  // namespace platform
