#pragma once
// Which source is the microphone. On a machine without an input, PulseAudio and PipeWire make a
// sink's monitor the default source: recording it records what the speakers play, so a monitor
// is never the microphone, even where the user picked it as the default.
#include <pulse/introspect.h>

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::linux_backend {

// `info`: the server's record of its default source `default_name`, null when it has no source
// of that name. The source to record, or why there is no microphone.
inline Result<std::string> microphone_source(std::string_view default_name, const pa_source_info* info) {
  // PipeWire names its default "@DEFAULT_SOURCE@" where it has none.
  if (default_name.empty() || (info == nullptr && default_name == "@DEFAULT_SOURCE@"))
    return fail("the audio server has no default source");
  std::string name(default_name);
  if (info == nullptr) return fail("the default source " + name + " does not exist");
  if (info->monitor_of_sink != PA_INVALID_INDEX) {
    std::string text = "the default source " + name + " is the monitor of sink ";
    if (info->monitor_of_sink_name != nullptr) {
      text += info->monitor_of_sink_name;
    } else {
      text += '#';
      text += std::to_string(info->monitor_of_sink);
    }
    return fail(std::move(text));
  }
  return name;
}

}  // namespace platform::linux_backend
