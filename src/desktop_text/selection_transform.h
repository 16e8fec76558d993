#pragma once
// Reading the selection of another application out through the clipboard, and putting the
// earlier clipboard text back afterwards, unless the user copied something since.
#include "desktop_text/paste.h"

namespace murvo {

// After the copy chord: at least the settle delay, then until another program takes the
// clipboard (a large document or a busy machine answers late), at most the copy wait in all.
inline constexpr std::chrono::milliseconds COPY_SETTLE_DELAY{80};
inline constexpr std::chrono::milliseconds COPY_WAIT_LIMIT{600};
inline constexpr std::chrono::milliseconds RESTORE_DELAY{150};

// Whether the clipboard, as read now, still holds what our last step left there. A clipboard
// without text counts as the empty text a clear leaves (a cleared clipboard may read as either);
// before any step of ours nothing is ours.
bool clipboard_still_ours(const std::optional<std::string>& left, const platform::Result<std::string>& now);

CommandResult selection_transform_read_selection(App& app, const Wait& wait);
CommandResult selection_transform_restore_clipboard(App& app, const OptString& previous, const Wait& wait);

}  // namespace murvo
