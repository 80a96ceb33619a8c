#pragma once
// The program version as the service layer knows it, and the User-Agent that
// every request to the web service carries. The web service keys on the
// "orvek-desktop/<version> (windows)" form, so it stays as it is on every
// platform. The app core publishes its checked version once at start-up;
// until then the configured version stands in.

#include <string>
#include <string_view>

namespace orvek::services {

/// 1 to 32 characters, an ASCII digit first, then ASCII letters, digits, ".", "+" or "-".
[[nodiscard]] bool is_valid_version_text(std::string_view text) noexcept;

/// Called by the app core at start-up with the version it has checked.
void set_program_version(std::string_view version);

/// The published version, or core::kConfiguredVersion before publication.
[[nodiscard]] std::string program_version();

/// "orvek-desktop/" + version + " (windows)".
[[nodiscard]] std::string user_agent_for(std::string_view version);

/// The User-Agent of the published version. Any thread.
[[nodiscard]] std::string user_agent_text();

/// Forgets the published version. Only for tests.
void reset_program_version_for_test();

}  // namespace orvek::services
