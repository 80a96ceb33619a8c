#pragma once
// Opening the match-report queue at application setup and again at each
// start of a watch: the first open that succeeds starts the retry thread,
// and every successful call gives transient permanent failures another
// chance. Without a store the program runs on, only without the queue.

#include <filesystem>
#include <string_view>

#include "services/report_retry.h"
#include "services/report_store.h"

namespace orvek::services {

/// Once per process, right after the first open: queues (or drops) the
/// matches that sessions which ended without reporting them left in
/// progress, and logs each.
void recover_unreported_matches(PendingMatchStore& store);

/// Opens `db_path` (the data folder's "orvek.db") for the caller named by
/// `label` ("setup", "start_watching"); true when the store is usable.
bool init_persistence(PendingMatchStore& store, ReportRetry& retry, std::string_view label,
                      const std::filesystem::path& db_path);

}  // namespace orvek::services
