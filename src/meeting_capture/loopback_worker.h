#pragma once
// The system-audio track: what the default output device plays, taken packet by packet from a
// loopback client, converted and appended to "system.wav" on this worker's own thread.
#include "meeting_capture/capture_workers.h"
#include "platform/audio.h"

namespace murvo {

WorkerResult run_loopback_worker(platform::AudioHost& host, ReportSender reports, StopFlag stop,
                                 SampleCounter system_samples, SharedWavWriter writer);

}  // namespace murvo
