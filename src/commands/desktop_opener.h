#pragma once
// The desktop opener as a hidden child command: "xdg-open <target>", given
// as an argument vector (never through a shell), so no address or path can
// change what is run.

#include <chrono>
#include <string>
#include <string_view>

#include "capture/hidden_commands.h"
#include "platform/opener.h"

namespace orvek::commands {

inline constexpr std::string_view kDesktopOpenerProgram = "xdg-open";
/// xdg-open returns once the browser or file manager is on its way; one
/// that takes longer than this is given up (and ended with its children).
inline constexpr std::chrono::milliseconds kOpenerTimeLimit{15'000};

class DesktopOpener final : public platform::Opener {
 public:
  /// `commands` must outlive this object.
  explicit DesktopOpener(capture::HiddenCommands& commands, std::string program = std::string(kDesktopOpenerProgram))
      : commands_(commands), program_(std::move(program)) {}

  [[nodiscard]] Status open(std::string_view target) override;

 private:
  capture::HiddenCommands& commands_;
  std::string program_;
};

}  // namespace orvek::commands
