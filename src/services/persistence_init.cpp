#include "services/persistence_init.h"

#include "core/log.h"
#include "services/data_folder_writes.h"

namespace orvek::services {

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
    if (is_disk_full_text(opened.error().detail)) {
      data_folder_writes().failed(kReportStoreFileName, opened.error().detail);
      // Its ticks open the store again, so the queue goes out once there is space.
      if (retry.spawn_persistence_thread()) log::info("A2", "retry thread spawned ({}, store closed)", label);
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
