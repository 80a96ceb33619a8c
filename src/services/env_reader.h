#pragma once
// Where the program's environment comes from. Switches and settings read it
// only through here, so a test can put a map in place of the process
// environment (services/test_env.h) without touching the real one.

#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace orvek::services {

class EnvReader {
 public:
  virtual ~EnvReader() = default;
  /// The variable's raw bytes; nullopt when it is not set. Called from any thread.
  [[nodiscard]] virtual std::optional<std::string> get(std::string_view name) const = 0;
};

/// The process environment.
class ProcessEnvReader final : public EnvReader {
 public:
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override;
};

/// Replaces the reader for the whole process (nullptr restores the process
/// environment). The reader must outlive its installation.
void install_env_reader(const EnvReader* reader) noexcept;

/// The variable's text; nullopt when it is not set or its value is not valid
/// UTF-8 (which every rule treats as not set).
[[nodiscard]] std::optional<std::string> read_env_text(std::string_view name);

using core::is_valid_utf8;

/// `text` without leading and trailing Unicode white space (the White_Space
/// property: ASCII blanks and controls 9-13, NEL, NBSP, the U+2000 spaces...).
/// `text` must be valid UTF-8.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace orvek::services
