#include "desktop_text/selection_transform.h"

namespace murvo {

bool clipboard_still_ours(const std::optional<std::string>& left, const platform::Result<std::string>& now) {
  if (!left) return false;
  return now ? *now == *left : left->empty();
}

CommandResult selection_transform_snapshot_clipboard(App& app) {
  auto text = app.platform.clipboard->read_text();
  if (!text) return std::unexpected("could not read clipboard: " + text.error());
  return Json(std::move(*text));
}

CommandResult selection_transform_read_selection(App& app, const Wait& wait) {
  // Cleared first, so a selection that copies nothing never returns the older content.
  auto& clipboard = *app.platform.clipboard;
  if (auto cleared = clipboard.write_text(""); !cleared)
    return std::unexpected("could not clear clipboard before copy: " + cleared.error());
  app.clipboard_left.remember("");
  const auto cleared_at = clipboard.changes();
  if (auto sent = run_keystroke_task(app, send_copy_keystroke, "copy task join failed: "); !sent)
    return std::unexpected(sent.error());
  wait(COPY_SETTLE_DELAY);
  // Nothing selected: nobody takes the clipboard, and the read finds it as we cleared it.
  (void)clipboard.wait_for_change(cleared_at, COPY_WAIT_LIMIT - COPY_SETTLE_DELAY);
  auto text = clipboard.read_text();
  if (!text) return std::unexpected("could not read selection from clipboard: " + text.error());
  // the program that answered our copy chord holds it now, with what we read
  app.clipboard_left.remember(*text);
  return Json(std::move(*text));
}

CommandResult selection_transform_restore_clipboard(App& app, const OptString& previous, const Wait& wait) {
  if (!previous) return Json(nullptr);
  wait(RESTORE_DELAY);
  // Checked after the wait, right before the write: a copy the user made meanwhile, here or in
  // another program, is newer than the saved text and stays. That is no failure.
  auto& clipboard = *app.platform.clipboard;
  if (!clipboard_still_ours(app.clipboard_left.text(), clipboard.read_text())) return Json(nullptr);
  if (auto written = clipboard.write_text(*previous); !written)
    return std::unexpected("could not restore clipboard: " + written.error());
  app.clipboard_left.remember(*previous);
  return Json(nullptr);
}

CommandResult selection_transform_read_selection(App& app) { return selection_transform_read_selection(app, sleep_wait); }

CommandResult selection_transform_restore_clipboard(App& app, const OptString& previous) {
  return selection_transform_restore_clipboard(app, previous, sleep_wait);
}

}  // namespace murvo
