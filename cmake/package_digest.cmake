# Writes the SHA-256 of the widget package the build packed into a header of
# the program, rewritten only when it changes (cmake -P, with PACKAGE and OUT).
file(SHA256 ${PACKAGE} ORVEK_WIDGET_PACKAGE_SHA256)
set(text "// Generated from the packed widget package: the SHA-256 of the package this
// build ships beside the program. A package that differs is not installed.
#pragma once

#include <string_view>

namespace orvek::display {

inline constexpr std::string_view kShippedWidgetPackageSha256 = \"${ORVEK_WIDGET_PACKAGE_SHA256}\";

}  // namespace orvek::display
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
