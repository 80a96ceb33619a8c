/*
 * Finds the window mode the game is set to by reading its settings files. read_game_user_settings
 * goes from the config folder through the account folders to the chosen account's file, and gives
 * no value when a needed step fails. The settings file outside the account folders is read only to
 * word a log text.
 */
#include "capture/game_files.h"

#include "capture/display_mode.h"
#include "capture/game_ini.h"
#include "capture/probe_text.h"
#include "core/log.h"

namespace orvek::capture {

std::optional<std::string> read_small_text_file(platform::FileAccess& files, const std::filesystem::path& path) {
  auto text = files.read_file(path, kSmallTextFileLimit);
  if (!text) return std::nullopt;
  return replace_invalid_utf8(*text);
}

// Returns an index into accounts. The user "Abc" becomes the prefix "abc-", which matches "ABC-eu"
// but not "abcd-eu". A known user without a matching folder gives nothing; the newest of the other
// folders is not taken instead.
std::optional<std::size_t> pick_active_account_folder(const std::optional<std::string>& user,
                                                      std::span<const AccountSettingsFile> accounts) {
  const std::optional<std::string> prefix = user ? std::optional(lower_ascii(*user) + "-") : std::nullopt;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (prefix && !lower_ascii(accounts[i].folder_name).starts_with(*prefix)) continue;
    // ">=": on equal times the later folder in the listing wins.
    if (!best || accounts[i].last_write_ns >= accounts[*best].last_write_ns) best = i;
  }
  return best;
}

std::optional<std::filesystem::path> GameFiles::game_config_dir() const {
  auto local = folders_.path(platform::KnownFolder::local_app_data);
  if (!local) return std::nullopt;
  return *local / "VALORANT" / "Saved" / "Config";
}

// A failed status query counts as not a folder, so callers need no separate error path.
bool GameFiles::is_real_folder(const std::filesystem::path& path) const {
  auto status = files_.status(path);
  return status && status->kind == platform::FileKind::directory;
}

// Entries that fail a check are skipped; only a config folder that cannot be listed is an error.
Result<std::vector<AccountSettingsFile>> GameFiles::account_settings_files(const std::filesystem::path& config) const {
  auto entries = files_.list_dir(config);
  if (!entries) return fail(entries.error());
  std::vector<AccountSettingsFile> accounts;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.kind != platform::FileKind::directory) continue;
    const auto client = config / entry.name / kClientFolderName;
    if (!is_real_folder(client)) continue;
    const auto settings = client / kSettingsFileName;
    auto status = files_.status(settings);
    if (!status || status->kind != platform::FileKind::regular) continue;
    // The path keeps the raw entry name, because a name with replaced bytes need not exist on
    // disk.
    accounts.push_back(AccountSettingsFile{replace_invalid_utf8(entry.name), settings, status->modified_ns});
  }
  return accounts;
}

std::optional<std::string> GameFiles::last_known_user(const std::filesystem::path& config) const {
  const auto client = config / kClientFolderName;
  if (!is_real_folder(client)) return std::nullopt;
  const auto text = read_small_text_file(files_, client / "RiotLocalMachine.ini");
  if (!text) return std::nullopt;
  return read_last_known_user(*text);
}

std::optional<std::uint8_t> GameFiles::read_game_user_settings() const {
  const auto config = game_config_dir();
  if (!config) return std::nullopt;
  // A missing user is no reason to stop: the choice is then made among all account folders.
  const auto user = last_known_user(*config);
  auto accounts = account_settings_files(*config);
  if (!accounts) return std::nullopt;
  const auto active = pick_active_account_folder(user, *accounts);
  if (!active) return std::nullopt;
  const auto text = read_small_text_file(files_, (*accounts)[*active].settings_path);
  if (!text) return std::nullopt;
  return window_mode_value(*text);
}

std::string GameFiles::detect_display_mode(std::optional<std::uint8_t> value) const {
  if (value) return std::string(display_mode_text(value));
  std::optional<std::uint8_t> global;
  if (const auto config = game_config_dir(); config && is_real_folder(*config / kClientFolderName)) {
    if (const auto text = read_small_text_file(files_, *config / kClientFolderName / kSettingsFileName)) {
      global = window_mode_value(*text);
    }
  }
  // The global mode appears only inside this text, which still begins with "unknown".
  return fmt::format("unknown (aktif hesap ini okunamadi; global ini={} — karar degil)", display_mode_text(global));
}

// The panel gets the text of the account's value alone; detect_display_mode serves the log line
// here.
std::string GameFiles::valorant_display_mode() const {
  const auto value = read_game_user_settings();
  log::info("display-mode", "panel sorgusu: {}", detect_display_mode(value));
  return std::string(display_mode_text(value));
}

}  // namespace orvek::capture
