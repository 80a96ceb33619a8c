/*
 * Answers the page's small requests: opening addresses and the log folder, noting UI state,
 * counting UI errors, and marking the start or abort of an update. Each command replies with a
 * JSON value or with an error carrying a code. Two process-wide records outlive any single
 * UtilityCommands object: the error codes already reported and the update marks. The update
 * commands depend on each other through those marks: the start notes that it removed the session
 * marker, and the abort writes the marker back only if that note is set.
 */
#include "commands/utility_commands.h"

#include <algorithm>

#include "app/data_files.h"
#include "app/session_markers.h"
#include "capture/window_sensor.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/opener.h"
#include "services/telemetry_flusher.h"
#include "services/telemetry_queue.h"

namespace orvek::commands {

namespace {

app::CommandReply opened_or_failure(const Status& opened) {
  if (!opened) {
    const Error& error = opened.error();
    // An empty detail is replaced by the code, so the reply does not lose its text.
    return fail(error.code, error.detail.empty() ? error.code : error.detail);
  }
  return core::Json("opened");
}

}  // namespace

bool is_valid_ui_error_code(std::string_view code) noexcept {
  if (code.empty() || code.size() > kMaxUiErrorCodeBytes) return false;
  const bool plain = std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
  });
  // The character test alone is not enough: "abc" passes it and is still refused, because it is
  // not in the list.
  return plain && std::find(kAllowedUiErrorCodes.begin(), kAllowedUiErrorCodes.end(), code) != kAllowedUiErrorCodes.end();
}

std::string_view refused_url_log_text(std::string_view url) noexcept {
  // With neither "?" nor "#" the search gives npos, and substr then keeps the whole address.
  return core::cut_utf8(url.substr(0, url.find_first_of("?#")), kRefusedUrlLogBytes);
}

bool ReportedUiErrors::first_report(std::string_view code) {
  // Lookup and insertion share one write lock, so when two threads report the same code at once
  // just one of them gets true.
  return codes_.write([&](std::vector<std::string>& codes) {
    if (std::find(codes.begin(), codes.end(), code) != codes.end()) return false;
    codes.emplace_back(code);
    return true;
  });
}

ReportedUiErrors& reported_ui_errors() {
  static ReportedUiErrors errors;
  return errors;
}

UpdateMarks& update_marks() {
  static UpdateMarks marks;
  return marks;
}

app::CommandReply UtilityCommands::open_url(std::string_view url) {
  if (!is_open_url_allowed(url, context_.domains())) {
    log::warn("ipc", "open_url rejected (not whitelisted): {}", refused_url_log_text(url));
    return fail("url_not_allowed", "URL not allowed");
  }
  return opened_or_failure(context_.opener.open(url));
}

app::CommandReply UtilityCommands::open_link(std::string_view url) {
  // Tested before open_url, whose rule accepts https addresses only and would refuse the mail
  // link.
  if (is_support_mail_link(url, context_.support_address())) return opened_or_failure(context_.opener.open(url));
  return open_url(url);
}

app::CommandReply UtilityCommands::open_log_folder() {
  return opened_or_failure(context_.opener.open(context_.data_dir().string()));
}

app::CommandReply UtilityCommands::report_ui_state(const std::optional<std::string>& screen,
                                                   std::optional<bool> page_visible) {
  const std::optional<std::string_view> label = screen ? capture::page_label_for_screen(*screen) : std::nullopt;
  if (label || page_visible) context_.presence.note_ui_state(label, page_visible);
  return core::Json(nullptr);
}

app::CommandReply UtilityCommands::report_ui_error(std::string_view code) {
  if (!is_valid_ui_error_code(code)) {
    // The refused text stays out of the log; only its length is written.
    log::warn("ui-error", "geçersiz kod reddedildi (uzunluk {})", code.size());
    return fail("invalid_ui_error_code", "invalid ui error code");
  }
  if (reported_ui_errors().first_report(code)) {
    log::warn("ui-error", "{}", code);
    services::record_error_code("ui_" + std::string(code));
  } else {
    log::debug("ui-error", "{} (tekrar — telemetri süreçte bir kez)", code);
  }
  return core::Json(nullptr);
}

app::CommandReply UtilityCommands::telemetry_update_aborted() {
  // The exchange clears the mark while reading it, so a second abort, or one with no removed
  // marker behind it, replies false and writes nothing.
  if (!update_marks().marker_removed.exchange(false)) return core::Json(false);
  if (!context_.markers.write_session_marker(context_.data_dir() / app::files::kSessionMarker)) {
    return core::Json(false);
  }
  log::info("updater", "kurulum başlamadı — oturum işaretçisi yeniden açıldı (kirli çıkış ölçümü sürüyor)");
  return core::Json(true);
}

app::CommandReply UtilityCommands::telemetry_mark_update_started() {
  // True for one call per process: an abort leaves the flag set, so a later start counts as a
  // retry.
  const bool first = !update_marks().announced.exchange(true);
  // The exit for the update must not count as an unclean one.
  if (context_.markers.remove_session_marker()) update_marks().marker_removed.store(true);
  // Clamped before the cast, since -1 would otherwise become 18446744073709551615.
  const auto now_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, core::wall_clock_ms()));
  app::write_update_stamp(context_.raw_files, context_.data_dir() / app::files::kUpdateStamp, context_.app_version,
                          now_ms);
  // Comes last because it waits for the flush; the marker and the stamp have been dealt with by
  // then.
  const services::UpdateFlushResult flushed = context_.flusher.run_update_flush(context_.access_token(), first);
  log::info("updater", "güncelleme başlıyor{} — telemetri: {} olay gönderildi, {} diske", first ? "" : " (yeniden deneme)",
            flushed.sent, flushed.saved);
  return core::Json(flushed.sent);
}

}  // namespace orvek::commands
