#pragma once
// The display tests name the shared bounded wait from their own namespace.

#include "support/wait_until.h"

namespace orvek::display::testing {
using test_support::wait_until;
}  // namespace orvek::display::testing
