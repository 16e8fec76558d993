#pragma once
// The private desktop's sound server as the tests see it, through pactl: the same on PulseAudio and
// on PipeWire's pulse server.
#include <string>
#include <string_view>
#include <vector>

namespace murvo::testing {

// The recording streams that applications hold on the private sound server's sources, by index.
// A module's own stream (the remap that makes the sink's monitor the microphone) has no client
// and is not one of them.
std::vector<int> application_recording_streams();
inline int recording_streams() { return static_cast<int>(application_recording_streams().size()); }
// The recording streams of this name (the stream's media.name), by index.
std::vector<int> recording_streams_named(std::string_view name);
// The sound server's default source, from `pactl info`; empty when it cannot be asked.
std::string default_source();

}  // namespace murvo::testing
