#include "services/persistence_init.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "core/log.h"
#include "services/data_folder_writes.h"

namespace orvek::services {
namespace {

// Less than this free in the data folder, and an I/O error is taken for a full disk.
constexpr std::uintmax_t kLowSpaceBytes = 4u << 20;

bool contains_lower(std::string_view detail, std::string_view words) {
  std::string lower(detail);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find(words) != std::string::npos;
}

// SQLite meets a full disk while it sets up its journal or its shared-memory
// file and then says only "disk I/O error"; the free space tells which it was.
bool failed_for_space(const std::filesystem::path& db_path, std::string_view detail) {
  if (is_disk_full_text(detail)) return true;
  if (!contains_lower(detail, "disk i/o error")) return false;
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(db_path.parent_path(), ec);
  return !ec && space.available < kLowSpaceBytes;
}

}  // namespace

void recover_unreported_matches(PendingMatchStore& store) {
  auto recovered = store.recover_match_progress();
  if (!recovered) {
    log::error("A2-RECOVERY", "süren maç kurtarılamadı: {} — satırlar sonraki açılışa kalıyor", recovered.error().detail);
    return;
  }
  for (const RecoveredMatch& match : *recovered) {
    switch (match.fate) {
      case RecoveredMatch::Fate::queued:
        log::warn("A2-RECOVERY",
                  "önceki oturum maç sürerken bitti — {} round kuyruğa yazıldı (row={}, match_id={}); arka planda "
                  "gönderilecek",
                  match.round_count, match.row_id, match.match_id);
        break;
      case RecoveredMatch::Fate::already_queued:
        log::info("A2-RECOVERY", "önceki oturumun süren maçı zaten kuyrukta (match_id={})", match.match_id);
        break;
      case RecoveredMatch::Fate::dropped:
        log::info("A2-RECOVERY", "önceki oturumun süren maçı raporlanmadı ({} round, match_id={})", match.round_count,
                  match.match_id);
        break;
    }
  }
}

bool init_persistence(PendingMatchStore& store, ReportRetry& retry, std::string_view label,
                      const std::filesystem::path& db_path) {
  if (auto opened = store.open_persistence(db_path); !opened) {
    log::error("A2", "persistence init failed ({}): {} — running without offline cache", label,
               opened.error().detail);
    const std::string& detail = opened.error().detail;
    const bool for_space = failed_for_space(db_path, detail);
    if (for_space) {
      data_folder_writes().failed(kReportStoreFileName,
                                  is_disk_full_text(detail) ? detail : "no space left on device: " + detail);
    }
    // Its ticks open the store again, so the queue goes out once there is
    // space, or once whatever failed the disk has passed.
    if ((for_space || contains_lower(detail, "disk i/o error")) && retry.spawn_persistence_thread()) {
      log::info("A2", "retry thread spawned ({}, store closed)", label);
    }
    return false;
  }
  log::info("A2", "persistence initialised at {} ({})", db_path.string(), label);
  data_folder_writes().succeeded(kReportStoreFileName);
  recover_unreported_matches(store);
  if (retry.spawn_persistence_thread()) log::info("A2", "retry thread spawned ({})", label);
  if (auto revived = store.revive_permanent_failures(); !revived) {
    log::warn("A2-RECOVERY", "reset failed: {} — non-fatal", revived.error().detail);
  } else if (*revived > 0) {
    log::info("A2-RECOVERY", "reset {} transient-permanent row(s) for retry ({})", *revived, label);
  }
  return true;
}

}  // namespace orvek::services
