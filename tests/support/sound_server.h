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

// The server's default source, by name; empty when it cannot be read.
std::string default_source();

// Takes the private desktop's microphone ("test_mic", the remap of the sink's monitor) away while
// it lives, as on a machine without an input: the server's default falls back to
// "test_sink.monitor". Whatever the test changed, the microphone and the default source are back
// once it is gone, for the tests that run after it.
class WithoutTheMicrophone {
 public:
  WithoutTheMicrophone();
  ~WithoutTheMicrophone();
  WithoutTheMicrophone(const WithoutTheMicrophone&) = delete;
  WithoutTheMicrophone& operator=(const WithoutTheMicrophone&) = delete;
  // False when the microphone could not be taken away.
  bool removed() const { return removed_; }

 private:
  bool removed_ = false;
};

// Makes "test_mic" the default source again, loading it first where it is gone; false when the
// server does not show it as the default in the end.
bool restore_the_microphone();

}  // namespace murvo::testing
