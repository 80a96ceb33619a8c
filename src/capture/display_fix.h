#pragma once
// The one-click fix that moves every game account on this user from exclusive
// full screen to windowed full screen. It rewrites another program's files,
// so it is careful: it refuses while the game runs (and looks again before
// each file is replaced), never touches a file the user made read-only,
// writes and checks a backup before it replaces anything, and replaces each
// file atomically, so a failure leaves the file exactly as it was.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/game_files.h"
#include "core/json.h"
#include "core/result.h"

namespace orvek::capture {

/// The most the fix reads of one settings file; real ones are a few KiB.
inline constexpr std::size_t kFixReadLimit = 8 * 1024 * 1024;

/// The fix's reply. The lists hold account folder names in processing order.
struct DisplayFixResult {
  std::string code;  // "FSE_FIXED:<n>", "FSE_NOT_FIXED" or "FSE_ALREADY"
  std::uint32_t changed = 0;
  std::vector<std::string> readonly;
  std::vector<std::string> backup_failed;
  std::vector<std::string> write_failed;
  std::vector<std::string> unreadable;
};

/// {"code","changed","readonly","backupFailed","writeFailed","unreadable"}
[[nodiscard]] core::OrderedJson to_json(const DisplayFixResult& result);

/// Rewrites the settings of every account. Fails with "FSE_GAME_RUNNING"
/// while the game runs (also when it starts before the first file could be
/// replaced) and with "FSE_NO_CONFIG" when there is nothing to fix.
/// `is_game_running` is asked first and again before each file is replaced.
[[nodiscard]] Result<DisplayFixResult> fix_valorant_display_mode(const GameFiles& game,
                                                                 const std::function<bool()>& is_game_running);

}  // namespace orvek::capture
