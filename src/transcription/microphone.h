#pragma once
// The dictation microphone, captured in the core rather than by the page: the web engine keeps a
// thread and a descriptor of every audio context that loaded a worklet, one per dictation, for
// good. The default input device plays as 16 kHz mono float, and the samples go to the page as
// events, in 40 ms batches numbered per capture. A capture belongs to the page load that opened
// it: its events go to that page alone, and the page's end closes it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/audio.h"

namespace murvo {

struct App;

inline constexpr std::uint32_t kMicrophoneRateHz = 16000;
// A batch goes out once this many frames (40 ms) wait.
inline constexpr std::size_t kMicrophoneBatchFrames = 640;
inline constexpr const char* kMicrophoneStreamName = "Murvo dictation microphone";
inline constexpr const char* kMicrophoneAudioEvent = "murvo:microphone-audio";
inline constexpr const char* kMicrophoneEndedEvent = "murvo:microphone-ended";

// One capture's samples and numbering, shared with its stream's callbacks.
struct MicrophoneCapture;

// The open dictation microphones by id. Any thread; the mutex guards only the table, never a
// stream's release (which waits for its callbacks) or an emit.
struct DictationMicrophones {
  struct Open {
    std::shared_ptr<MicrophoneCapture> capture;
    std::unique_ptr<platform::InputStream> stream;
  };
  std::mutex mutex;
  std::int64_t last_id = 0;
  std::map<std::int64_t, Open> open;
};

// Stops and releases the captures one page load of a window opened (that page has ended).
void close_page_microphones(App& app, std::string_view window, std::uint64_t page);
// Stops and releases every open capture (we quit).
void close_all_microphones(App& app);

}  // namespace murvo
