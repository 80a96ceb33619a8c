#pragma once
// The error codes counted in the process-wide telemetry queue, oldest first.

#include <string>
#include <vector>

#include "services/telemetry_queue.h"

namespace orvek::app::testing {

inline std::vector<std::string> counted_error_codes() {
  std::vector<std::string> codes;
  for (const auto& event : services::telemetry_queue().snapshot()) {
    if (event.type == services::EventType::ErrorCodeCount) codes.push_back(event.code.value_or(""));
  }
  return codes;
}

}  // namespace orvek::app::testing
