#pragma once
// Window-manager facts the X probe does not read.
namespace murvo::testing {
// WM_STATE of a client window: 1 normal, 3 iconic (minimised), 0 when withdrawn or unset.
long wm_state(unsigned long window);
int screen_width();
}  // namespace murvo::testing
