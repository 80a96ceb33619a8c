/*
 * Keeps the program version and its User-Agent text together in one guarded record, which
 * set_program_version replaces as a whole and the two getters copy from. The record starts out
 * with the configured version, so the getters work before anything is published.
 * set_program_version stores the text unchecked; a caller tests it with is_valid_version_text
 * first.
 */
#include "services/user_agent.h"

#include <algorithm>

#include "core/guarded.h"
#include "core/version.h"

namespace orvek::services {

namespace {

struct Identity {
  std::string version{core::kConfiguredVersion};
  std::string user_agent{user_agent_for(core::kConfiguredVersion)};
};

// Built aside and assigned whole, so readers never see a version without its
// matching User-Agent; a damaged record reads as the configured version.
core::Guarded<Identity>& identity() {
  // Created on first use, and C++ makes that initialisation thread-safe, so any thread may come
  // first.
  static core::Guarded<Identity> instance;
  return instance;
}

}  // namespace

void set_program_version(std::string_view version) {
  identity().assign(Identity{std::string(version), user_agent_for(version)});
}

std::string program_version() {
  return identity().inspect([](const Identity& current) { return current.version; });
}

bool is_valid_version_text(std::string_view text) noexcept {
  constexpr std::size_t kMaxVersionChars = 32;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || text.size() > kMaxVersionChars || !is_digit(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    // Spaces and line breaks are excluded because the text ends up in a request header.
    // "1.4.0-beta+7" passes, while "v1.4" fails on its first character.
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
  });
}

std::string user_agent_for(std::string_view version) {
  std::string text = "orvek-desktop/";
  text += version;
  text += " (windows)";
  return text;
}

std::string user_agent_text() {
  return identity().inspect([](const Identity& current) { return current.user_agent; });
}

void reset_program_version_for_test() { set_program_version(core::kConfiguredVersion); }

}  // namespace orvek::services
