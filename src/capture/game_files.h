#pragma once
// Where the game keeps its settings, and how we read them. The game's own
// folders are walked without following symbolic links: an account folder, a
// WindowsClient folder or a settings file that is a link does not count.
//
// Layout below the game's Config folder:
//   WindowsClient/RiotLocalMachine.ini      LastKnownUser: the last account
//   WindowsClient/GameUserSettings.ini      settings of no particular account
//   <account id>-<suffix>/WindowsClient/GameUserSettings.ini   per account

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/file_access.h"
#include "platform/known_folders.h"

namespace orvek::capture {

/// The most the check reads of one file; a larger file reads as missing.
inline constexpr std::size_t kSmallTextFileLimit = 65536;

inline constexpr const char* kSettingsFileName = "GameUserSettings.ini";
inline constexpr const char* kClientFolderName = "WindowsClient";

struct AccountSettingsFile {
  /// The account folder's name, invalid UTF-8 replaced (for logs and replies).
  std::string folder_name;
  std::filesystem::path settings_path;
  std::int64_t last_write_ns = 0;
};

/// The text of a regular file of at most 65536 bytes, invalid UTF-8
/// replaced; nothing when it is missing, a folder, a link, too large or
/// unreadable.
[[nodiscard]] std::optional<std::string> read_small_text_file(platform::FileAccess& files,
                                                              const std::filesystem::path& path);

/// The account whose settings decide the mode: with a user, the folders whose
/// name starts with "<user>-" (ASCII case ignored); without one, every folder.
/// Among those the newest settings file wins, the later one on a tie. The
/// user text is only ever compared, never joined to a path.
[[nodiscard]] std::optional<std::size_t> pick_active_account_folder(const std::optional<std::string>& user,
                                                                    std::span<const AccountSettingsFile> accounts);

class GameFiles {
 public:
  GameFiles(platform::FileAccess& files, const platform::KnownFolders& folders) : files_(files), folders_(folders) {}

  /// <local app data>/VALORANT/Saved/Config, or nothing when that folder is
  /// not configured. Existence is not checked.
  [[nodiscard]] std::optional<std::filesystem::path> game_config_dir() const;

  /// The settings file of every account folder of `config`, in listing order.
  /// Errors: "dir_unreadable" when `config` cannot be listed.
  [[nodiscard]] Result<std::vector<AccountSettingsFile>> account_settings_files(
      const std::filesystem::path& config) const;

  /// LastKnownUser of the machine-wide game state, nothing when unreadable.
  [[nodiscard]] std::optional<std::string> last_known_user(const std::filesystem::path& config) const;

  /// The active account's window-mode value; nothing when anything is missing
  /// or the keys disagree.
  [[nodiscard]] std::optional<std::uint8_t> read_game_user_settings() const;

  /// The mode text for logs; without a value it names the global file's mode,
  /// which informs but never decides.
  [[nodiscard]] std::string detect_display_mode(std::optional<std::uint8_t> value) const;

  /// The panel's question: "exclusive", "windowed_fullscreen", "windowed" or "unknown".
  [[nodiscard]] std::string valorant_display_mode() const;

  /// The game client's locale code ("tr_TR"), or nothing.
  [[nodiscard]] std::optional<std::string> get_valorant_client_locale() const;

  [[nodiscard]] platform::FileAccess& files() const { return files_; }

 private:
  [[nodiscard]] bool is_real_folder(const std::filesystem::path& path) const;

  platform::FileAccess& files_;
  const platform::KnownFolders& folders_;
};

}  // namespace orvek::capture
