#pragma once
// The desktop session's bus as the tests see it.
#include <string>

namespace murvo::testing {

// Whether some process owns this name on the session bus now.
bool session_name_owned(const std::string& name);

}  // namespace murvo::testing
