#pragma once
// Pieces of the end-to-end runs: the fake backend process, the product executable as a child,
// the private desktop's audio (a tone into the sink, the microphone's recording streams) and the
// seeding of the keyring and of the page's storage.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace murvo::testing {

using Json = nlohmann::json;

// Fixed loopback port the e2e build's default backend URL points at.
constexpr int kFakeBackendPort = 47613;

class FakeBackendProcess {
 public:
  FakeBackendProcess();
  ~FakeBackendProcess();
  FakeBackendProcess(const FakeBackendProcess&) = delete;
  FakeBackendProcess& operator=(const FakeBackendProcess&) = delete;
  bool ok() const { return port_ > 0; }
  // One control operation ({"op":...} plus arguments); the "ok" value, or nothing on failure.
  std::optional<Json> control(Json op, std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::vector<Json> requests();
  std::vector<Json> uploads();
  // Waits until the request log holds a request to this path.
  bool wait_request(const std::string& method, const std::string& path,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  int pid_ = -1, in_fd_ = -1, out_fd_ = -1, port_ = 0, next_id_ = 1;
  std::string buffer_;
};

// The product executable (build/murvo) as a child with its output in a log file.
class ProductProcess {
 public:
  explicit ProductProcess(const std::string& executable);
  ~ProductProcess();
  ProductProcess(const ProductProcess&) = delete;
  ProductProcess& operator=(const ProductProcess&) = delete;
  bool running();
  std::string log();
  void stop();

 private:
  int pid_ = -1;
  std::string log_path_;
};

// Runs a shell command; its exit code.
int run_shell(const std::string& command);
std::string shell_output(const std::string& command);

// Number of recording streams on the private PulseAudio's sources.
int recording_streams();
// Writes a mono 48 kHz sine WAV with sox; the path.
std::string make_tone(double seconds, int hertz);
// Plays a file into the default sink (the private microphone hears it); waits until done.
void play_into_sink(const std::string& wav);

// The session token in the private keyring, where the product's credential store looks.
bool seed_session_token(const std::string& token);

double wall_ms();

// XTest holds keys down: without auto-repeat a hold is one press and one release, however
// slowly the machine runs.
bool disable_key_repeat();

}  // namespace murvo::testing
