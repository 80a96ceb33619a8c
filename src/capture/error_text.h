#pragma once
// Back-end errors are worded into the capture messages by their detail; a
// bare code stands in when a back end gave no detail.

#include <string>

#include "core/result.h"

namespace orvek::capture {

[[nodiscard]] inline std::string error_text(const Error& error) {
  return error.detail.empty() ? error.code : error.detail;
}

}  // namespace orvek::capture
