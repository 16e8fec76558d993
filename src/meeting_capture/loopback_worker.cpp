/*
 * Opens the default output device for loopback, reports the outcome to the starting side, then
 * moves packets into the writer until the stop flag is set. Each packet goes from the client's
 * bytes through a float or integer converter to mono samples, which are appended and counted.
 * Errors at any stage take one shared exit that releases the resources, sends the text as a report
 * and returns it as the worker's result.
 */
#include "meeting_capture/loopback_worker.h"

#include <vector>

#include "meeting_capture/dsp.h"

namespace murvo {
namespace {
// Limits how long a quiet stream can hold up a stop, since the flag is read again after each wait.
constexpr auto kPacketWait = std::chrono::milliseconds(200);
constexpr std::size_t kInitialPacketBytes = 65536;
}  // namespace

WorkerResult run_loopback_worker(platform::AudioHost& host, ReportSender reports, StopFlag stop,
                                 SampleCounter system_samples, SharedWavWriter writer) {
  std::unique_ptr<platform::OutputDevice> device;
  std::unique_ptr<platform::LoopbackClient> client;
  std::vector<std::uint8_t> packet;
  // Lets go of the client before its device, and of this worker's shares in the writer, counter
  // and flag, before the report is sent. Those pointers are null afterwards, so a caller must
  // return at once.
  auto fail = [&](std::string text) -> WorkerResult {
    packet = {};
    client.reset();
    device.reset();
    writer.reset();
    system_samples.reset();
    stop.reset();
    reports.send(std::unexpected(text));
    return std::unexpected(std::move(text));
  };

  auto found = host.default_output_device();
  if (!found) return fail("could not get default render device: " + found.error());
  device = std::move(*found);
  auto activated = device->activate_loopback();
  if (!activated) return fail("could not get audio client: " + activated.error());
  client = std::move(*activated);
  auto format = client->mix_format();
  if (!format) return fail("could not get mix format: " + format.error());
  const std::size_t block_align = format->block_align;
  const std::size_t bytes_per_sample = format->bits_per_sample / 8u;
  const std::size_t channels = format->channels;
  const std::uint32_t sample_rate = format->sample_rate;
  const bool is_float = format->kind == platform::SampleKind::floating;
  if (auto ready = client->initialize(*format); !ready)
    return fail("could not initialise loopback client: " + ready.error());
  if (auto started = client->start(); !started) return fail("could not start loopback stream: " + started.error());

  // Sent only after the stream has started, so a success report means that packets can arrive.
  reports.send({});
  packet.reserve(kInitialPacketBytes);

  // The flag is read between drains only; a drain under way runs until no packet is left.
  while (!stop->load(std::memory_order_seq_cst)) {
    if (!client->wait_for_packet(kPacketWait)) continue;
    auto frames = client->next_packet_frames();
    if (!frames) return fail("could not query loopback frames: " + frames.error());
    while (*frames > 0) {
      // Sizes the buffer to exactly this packet, as the converters derive the sample count from
      // its length: 480 frames of 8 bytes make 3840 bytes.
      packet.resize(static_cast<std::size_t>(*frames) * block_align);
      if (auto read = client->read_packet(packet); !read)
        return fail("could not read loopback frames: " + read.error());
      std::vector<std::int16_t> pcm = is_float ? convert_loopback_f32(packet, bytes_per_sample, channels, sample_rate)
                                               : convert_loopback_i16(packet, bytes_per_sample, channels, sample_rate);
      append_samples(writer, *system_samples, pcm);
      frames = client->next_packet_frames();
      if (!frames) return fail("could not query loopback frames: " + frames.error());
    }
  }

  // A stop the server did not confirm still keeps what arrived: "system.wav" is finalised on
  // the way out, and the reason reaches the capture's error reason.
  if (auto stopped = client->stop(); !stopped) return fail("could not stop loopback stream: " + stopped.error());
  packet = {};
  client.reset();
  device.reset();
  writer.reset();  // the last holder: "system.wav" is finalised here
  system_samples.reset();
  stop.reset();
  return {};
}

}  // namespace murvo
