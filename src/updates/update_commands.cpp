/*
 * Turns updater calls into answers for the front end: a string for an expected outcome, an error
 * text for a failure. Both commands build a fresh Updater from the app and options and run its
 * check; the install command then downloads and installs what that check found. InstallProgress
 * sits between the download's chunk callback and the shell, summing chunk lengths and emitting
 * progress events.
 */
#include "updates/updates.h"

#include "updates/updater_log.h"

namespace murvo {

Json InstallProgress::payload(std::uint64_t downloaded, std::optional<std::uint64_t> total,
                              std::optional<std::uint8_t> percent) {
  Json p = Json::object();
  p["downloaded"] = downloaded;
  p["total"] = total ? Json(*total) : Json(nullptr);
  p["percent"] = percent ? Json(static_cast<unsigned>(*percent)) : Json(nullptr);
  return p;
}

// Saturates instead of wrapping on the multiplication, and caps at 100 when more bytes arrive than
// announced. 50 of 200 bytes gives 5000 / 200 = 25; an unknown or zero total has no percentage.
std::optional<std::uint8_t> InstallProgress::percent_of(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return std::nullopt;
  std::uint64_t scaled = downloaded > UINT64_MAX / 100 ? UINT64_MAX : downloaded * 100;
  std::uint64_t percent = scaled / *total;
  return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

void InstallProgress::operator()(std::size_t chunk, std::optional<std::uint64_t> total) {
  downloaded_ += chunk;
  auto percent = percent_of(downloaded_, total);
  // With a known total an event goes out only when the whole percentage changes; without one, each
  // chunk emits.
  if (percent) {
    if (last_percent_ == percent) return;
    last_percent_ = percent;
  } else {
    last_percent_.reset();
  }
  try {
    app_.shell().emit("murvo:update-install-progress", payload(downloaded_, total, percent));
  } catch (...) {
    // a failed emission does not stop the download
  }
}

CommandResult check_for_update(App& app, const UpdaterOptions& options) {
  auto updater = Updater::build(app, options);
  if (!updater) {
    const std::string& e = updater.error();
    // Matches on the wording of the errors from Updater::build, so rewording those texts changes
    // this answer.
    if (e.find("endpoint") != std::string::npos || e.find("pubkey") != std::string::npos) return Json("no_endpoint");
    return std::unexpected("updater unavailable: " + e);
  }
  auto found = updater->check();
  if (!found) {
    std::string answer = "update check failed: " + found.error();
    updater_log(app, "manual/banner check: ERROR " + answer);
    return std::unexpected(answer);
  }
  std::string answer = *found ? "available:" + (*found)->version : std::string("no_update");
  updater_log(app, "manual/banner check: " + answer);
  return Json(answer);
}

CommandResult install_update(App& app, const UpdaterOptions& options) {
  auto updater = Updater::build(app, options);
  if (!updater) return std::unexpected("updater unavailable: " + updater.error());
  // Checks again rather than relying on an earlier answer, so the installed version is what the
  // feed offers now.
  auto found = updater->check();
  if (!found) return std::unexpected("update check failed: " + found.error());
  if (!*found) return Json("no_update");
  const std::string version = (*found)->version;
  InstallProgress progress(app);
  auto done = updater->download_and_install(
      **found, [&progress](std::size_t chunk, std::optional<std::uint64_t> total) { progress(chunk, total); }, [] {});
  if (!done) return std::unexpected("download/install of " + version + " failed: " + done.error());
  return Json("installed:" + version);
}

CommandResult murvo_check_for_update(App& app) { return check_for_update(app, UpdaterOptions{}); }
CommandResult murvo_install_update(App& app) { return install_update(app, UpdaterOptions{}); }

}  // namespace murvo
