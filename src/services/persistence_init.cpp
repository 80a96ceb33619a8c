#include "services/persistence_init.h"

#include "core/log.h"

namespace orvek::services {

bool init_persistence(PendingMatchStore& store, ReportRetry& retry, std::string_view label,
                      const std::filesystem::path& db_path) {
  if (auto opened = store.open_persistence(db_path); !opened) {
    log::error("A2", "persistence init failed ({}): {} — running without offline cache", label,
               opened.error().detail);
    return false;
  }
  log::info("A2", "persistence initialised at {} ({})", db_path.string(), label);
  if (retry.spawn_persistence_thread()) log::info("A2", "retry thread spawned ({})", label);
  if (auto revived = store.revive_permanent_failures(); !revived) {
    log::warn("A2-RECOVERY", "reset failed: {} — non-fatal", revived.error().detail);
  } else if (*revived > 0) {
    log::info("A2-RECOVERY", "reset {} transient-permanent row(s) for retry ({})", *revived, label);
  }
  return true;
}

}  // namespace orvek::services
