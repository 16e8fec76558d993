#pragma once
// Reading the selection of another application out through the clipboard, and putting the
// earlier clipboard text back afterwards.
#include "desktop_text/paste.h"

namespace murvo {

inline constexpr std::chrono::milliseconds COPY_SETTLE_DELAY{80};
inline constexpr std::chrono::milliseconds RESTORE_DELAY{150};

CommandResult selection_transform_read_selection(App& app, const Wait& wait);
CommandResult selection_transform_restore_clipboard(App& app, const OptString& previous, const Wait& wait);

}  // namespace murvo
