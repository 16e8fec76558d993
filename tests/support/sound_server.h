#pragma once
// The private desktop's sound server as the tests see it, through pactl: the same on PulseAudio and
// on PipeWire's pulse server.
#include <vector>

namespace murvo::testing {

// The recording streams that applications hold on the private sound server's sources, by index.
// A module's own stream (the remap that makes the sink's monitor the microphone) has no client
// and is not one of them.
std::vector<int> application_recording_streams();
inline int recording_streams() { return static_cast<int>(application_recording_streams().size()); }

}  // namespace murvo::testing
