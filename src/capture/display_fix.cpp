/*
 * Switches the saved display mode of each game account from exclusive to windowed full screen.
 * fix_valorant_display_mode gathers the account files, moves the active one to the front and
 * passes them one by one to fix_one_file, whose outcome record sorts into the reply. Within a file
 * the order matters: read, work out the new text, check the read-only attribute, make a verified
 * backup, ask about the game again, and only then replace. A failure on one file does not stop the
 * others, but a game that starts midway ends the loop.
 */
#include "capture/display_fix.h"

#include <algorithm>

#include "capture/game_ini.h"
#include "capture/probe_text.h"
#include "core/log.h"

namespace orvek::capture {

namespace {

constexpr std::string_view kTag = "fse-fix";

enum class FileOutcome { untouched, changed, unreadable, readonly, backup_failed, write_failed, game_started };

std::filesystem::path backup_path_of(const std::filesystem::path& settings) {
  auto backup = settings;
  // The new extension replaces the old one, so settings.ini becomes settings.ini.orvek-bak in the
  // same folder. The fixed name means that a later fix overwrites the earlier backup.
  backup.replace_extension("ini.orvek-bak");
  return backup;
}

// An old backup the user marked read-only gets its write permission back
// before it is refreshed, so the outcome does not depend on whether the file
// system lets a read-only file be replaced.
void unlock_old_backup(platform::FileAccess& files, const std::filesystem::path& backup) {
  auto status = files.status(backup);
  // A missing backup, or one whose status cannot be read, is left alone here. Failing to unlock it
  // is only logged, because write_checked_backup decides whether the fix may go on.
  if (!status || status->kind != platform::FileKind::regular || !status->is_read_only) return;
  if (auto unlocked = files.make_writable(backup); unlocked) {
    log::info(kTag, "eski salt-okunur yedek {} yazılabilir yapıldı", backup.string());
  } else {
    log::warn(kTag, "eski salt-okunur yedek {} açılamadı: {}", backup.string(), describe(unlocked.error()));
  }
}

// Writes the backup from the bytes already read and reads it back: the
// original is only replaced once a copy of exactly those bytes exists.
Status write_checked_backup(platform::FileAccess& files, const std::filesystem::path& backup,
                            const std::string& original) {
  if (auto written = files.replace_file(backup, original); !written) return written;
  auto check = files.read_file(backup, original.size());
  if (!check) return fail(check.error());
  // A write that reported success is not enough: any difference in the bytes read back counts as a
  // failed backup, and the caller then leaves the settings file alone.
  if (*check != original) return fail("backup_mismatch", backup.string());
  return {};
}

FileOutcome fix_one_file(platform::FileAccess& files, const AccountSettingsFile& account,
                         const std::function<bool()>& is_game_running) {
  const auto& path = account.settings_path;
  auto text = files.read_file(path, kFixReadLimit);
  // Text that is not valid UTF-8 is refused before any rewriting, and counts the same as a file
  // that could not be read.
  if (!text || !is_valid_utf8(*text)) {
    log::warn(kTag, "FSE_INI_UNREADABLE {} okunamadı — değiştirilmedi", path.string());
    return FileOutcome::unreadable;
  }
  const auto rewritten = rewrite_exclusive_lines(*text);
  // Nothing to rewrite ends the work before the attribute check and the backup. A read-only file
  // that is already fine is therefore not reported as readonly, and an existing backup is not
  // overwritten by a run that changes nothing.
  if (!rewritten) return FileOutcome::untouched;

  // An attribute that cannot be read does not stop the fix.
  if (auto status = files.status(path); status && status->is_read_only) {
    log::warn(kTag, "{} salt-okunur (kullanıcı kilidi) — yedek alınmadı, dosya DEĞİŞTİRİLMEDİ", path.string());
    return FileOutcome::readonly;
  }
  const auto backup = backup_path_of(path);
  unlock_old_backup(files, backup);
  if (auto saved = write_checked_backup(files, backup, *text); !saved) {
    log::warn(kTag, "{} yedeklenemedi ({}): {} — dosya DEĞİŞTİRİLMEDİ", path.string(), backup.string(),
              describe(saved.error()));
    return FileOutcome::backup_failed;
  }
  // The game rewrites its settings while it runs and would undo the fix or
  // clash with it.
  if (is_game_running()) return FileOutcome::game_started;
  if (auto written = files.replace_file(path, *rewritten); !written) {
    log::warn(kTag, "{} yazılamadı: {}", path.string(), describe(written.error()));
    return FileOutcome::write_failed;
  }
  log::info(kTag, "{} → WindowedFullscreen (backup .orvek-bak)", path.string());
  return FileOutcome::changed;
}

void record(DisplayFixResult& result, FileOutcome outcome, const std::string& folder) {
  switch (outcome) {
    case FileOutcome::changed:
      ++result.changed;
      break;
    case FileOutcome::unreadable:
      result.unreadable.push_back(folder);
      break;
    case FileOutcome::readonly:
      result.readonly.push_back(folder);
      break;
    case FileOutcome::backup_failed:
      result.backup_failed.push_back(folder);
      break;
    case FileOutcome::write_failed:
      result.write_failed.push_back(folder);
      break;
    case FileOutcome::untouched:
    // Neither outcome leaves a trace in the reply. The caller handles game_started before calling
    // record, so it is listed only to keep the switch complete.
    case FileOutcome::game_started:
      break;
  }
}

std::string result_code(const DisplayFixResult& result) {
  // One changed file outweighs any failures: two changed and one read-only give "FSE_FIXED:2", and
  // the read-only folder still shows in its list. With none changed, a single failure gives
  // "FSE_NOT_FIXED", and "FSE_ALREADY" means that every file was untouched.
  if (result.changed > 0) return fmt::format("FSE_FIXED:{}", result.changed);
  const bool any_failed = !result.readonly.empty() || !result.backup_failed.empty() || !result.write_failed.empty() ||
                          !result.unreadable.empty();
  return any_failed ? "FSE_NOT_FIXED" : "FSE_ALREADY";
}

// Besides the list, this fills config, which the caller needs to look up the last known user. No
// folder, an unreadable folder and an empty list share the code "FSE_NO_CONFIG" and differ only in
// the message, so on success the list has at least one entry.
Result<std::vector<AccountSettingsFile>> collect_accounts(const GameFiles& game, std::filesystem::path& config) {
  const auto dir = game.game_config_dir();
  if (!dir) {
    log::warn(kTag, "LOCALAPPDATA yok");
    return fail("FSE_NO_CONFIG", "local application data folder not configured");
  }
  config = *dir;
  auto accounts = game.account_settings_files(config);
  if (!accounts) {
    log::warn(kTag, "Valorant config klasörü okunamadı ({}): {}", config.string(), describe(accounts.error()));
    return fail("FSE_NO_CONFIG", describe(accounts.error()));
  }
  if (accounts->empty()) {
    log::warn(kTag, "{} altında hesap ayar dosyası yok", config.string());
    return fail("FSE_NO_CONFIG", "no account settings file");
  }
  return accounts;
}

}  // namespace

core::OrderedJson to_json(const DisplayFixResult& result) {
  core::OrderedJson out;
  out["code"] = result.code;
  out["changed"] = result.changed;
  out["readonly"] = result.readonly;
  out["backupFailed"] = result.backup_failed;
  out["writeFailed"] = result.write_failed;
  out["unreadable"] = result.unreadable;
  return out;
}

Result<DisplayFixResult> fix_valorant_display_mode(const GameFiles& game,
                                                   const std::function<bool()>& is_game_running) {
  if (is_game_running()) return fail("FSE_GAME_RUNNING", "the game is running");
  std::filesystem::path config;
  auto accounts = collect_accounts(game, config);
  if (!accounts) return fail(accounts.error());

  // The active account goes first, so the one the player uses is fixed even
  // when a later file fails.
  const auto active = pick_active_account_folder(game.last_known_user(config), *accounts);
  if (active) {
    const auto chosen = accounts->begin() + static_cast<std::ptrdiff_t>(*active);
    // Rotating a range that ends just past the chosen entry moves that one alone and keeps the
    // order of the rest: with index 2, A, B, C becomes C, A, B.
    std::rotate(accounts->begin(), chosen, chosen + 1);
  }

  DisplayFixResult result;
  for (std::size_t i = 0; i < accounts->size(); ++i) {
    const AccountSettingsFile& account = (*accounts)[i];
    const FileOutcome outcome = fix_one_file(game.files(), account, is_game_running);
    if (outcome == FileOutcome::game_started) {
      log::warn(kTag, "oyun açıldı — {} ve kalan {} dosya DEĞİŞTİRİLMEDİ", account.settings_path.string(),
                accounts->size() - i - 1);
      // With nothing changed yet the whole call fails, and the outcomes gathered so far are
      // dropped. If the first of three files was changed and the game starts at the second, the
      // loop ends and the reply is "FSE_FIXED:1".
      if (result.changed == 0) return fail("FSE_GAME_RUNNING", "the game started during the fix");
      break;
    }
    record(result, outcome, account.folder_name);
  }
  // Worked out after the loop, because it depends on the final count and on the failure lists.
  result.code = result_code(result);
  log::info(kTag, "sonuç {} (hesap={}, aktif önce={}, salt-okunur={}, yedek-hatası={}, yazma-hatası={}, okunamayan={})",
            result.code, accounts->size(), active.has_value(), result.readonly.size(), result.backup_failed.size(),
            result.write_failed.size(), result.unreadable.size());
  return result;
}

}  // namespace orvek::capture
