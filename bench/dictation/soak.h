#pragma once
#include "e2e/e2e_support.h"

namespace murvo::testing {

// `dictations` toggle dictations in one process at the ordinary pace, then as many in a fresh
// one at the quick pace, against this backend; prints the footprint tables. The exit code.
int run_soak(FakeBackendProcess& backend, int dictations);

}  // namespace murvo::testing
