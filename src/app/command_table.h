#pragma once
// The 24 commands the pages can call: name, where the handler runs, and the
// route that reads the command's arguments in order and calls its handler.
//
// The table is grouped by the byte length of the names (8 to 29) and a name
// is compared only with the names of its own length, exactly and
// case-sensitively, so an unknown name costs one length test and a few
// comparisons, with nothing allocated and the payload untouched.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/command_args.h"
#include "app/command_handlers.h"

namespace orvek::app {

enum class CommandRuns : std::uint8_t {
  /// On the calling (UI) thread, answered before the dispatcher returns.
  inline_call,
  /// On a task thread; a handler that fails by an exception is reported as
  /// a crashed watch lifecycle task.
  lifecycle_task,
  /// On a task thread.
  task,
};

struct CommandSpec {
  std::string_view name;
  CommandRuns runs;
  /// Reads the arguments in the command's order and, when all could be read,
  /// calls the handler; otherwise returns the first argument's rejection.
  CommandReply (*route)(ArgReader& in, CommandHandlers& handlers, AppHandle& app);
};

inline constexpr std::size_t kShortestCommandName = 8;
inline constexpr std::size_t kLongestCommandName = 29;

/// Every command, in length groups, in comparison order within a group.
[[nodiscard]] std::span<const CommandSpec> command_table() noexcept;

/// The command of exactly this name, or nullptr.
[[nodiscard]] const CommandSpec* find_command(std::string_view name) noexcept;

}  // namespace orvek::app
