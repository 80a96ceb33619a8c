#pragma once
// Window-capture start failures are messages of the form "[WGC] <step>: <e>"
// or "[WGC-BORDER] ..."; telemetry gets a short code derived from them, so
// the codes stay few and comparable across machines.

#include <string>
#include <string_view>

namespace orvek::capture {

/// The class of the step a start message names ("d3d", "cfw", "size", …),
/// "other" for a message of another form.
[[nodiscard]] std::string_view wgc_init_step_class(std::string_view message);

/// "capture_wgc_border_noapi", "_deny", "_readback", "_other" for border
/// failures; otherwise "capture_init_failed:<class>", followed by
/// ":<HEX8>" when the message holds an "0x" + 8 hex digit result code (the
/// last one). At most 64 characters.
[[nodiscard]] std::string classify_wgc_init_error(std::string_view message);

}  // namespace orvek::capture
