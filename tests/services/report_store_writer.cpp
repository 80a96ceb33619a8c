// A report-store writer for the crash test, which kills it with SIGKILL.
//   flood <db>  queues reports one after the other and prints each row id
//               once its insert has returned (and so was committed)
//   hold <db>   queues one plain and one leased report, then opens a write
//               transaction on a second connection, prints "ready" and waits
//               inside that transaction for the kill
//   named <db>  as the program does: names itself in its leases, leases one
//               report, keeps a match of four rounds in progress, prints
//               "ready" and waits for the kill

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/process_info.h"
#include "services/lease_owner.h"
#include "services/report_codes.h"
#include "services/report_store.h"
#include "services/sqlite_db.h"

namespace {

using orvek::services::PendingMatchStore;
using orvek::services::SqliteDb;

std::string payload_for(int i) { return fmt::format(R"({{"i":{},"pad":"{}"}})", i, std::string(2000, 'p')); }

int flood(PendingMatchStore& store) {
  for (int i = 0; i < 1'000'000; ++i) {
    auto id = store.enqueue_pending_match("writer", fmt::format("m-{}", i), payload_for(i));
    if (!id) {
      std::fprintf(stderr, "enqueue: %s\n", id.error().detail.c_str());
      return 1;
    }
    std::printf("%lld\n", static_cast<long long>(*id));
    std::fflush(stdout);
  }
  return 0;
}

int hold(PendingMatchStore& store, const char* path) {
  if (!store.enqueue_pending_match("writer", "committed", payload_for(1))) return 1;
  auto leased = store.enqueue_pending_match_claimed("writer", "leased", payload_for(2),
                                                    orvek::services::kReportLeaseMs);
  if (!leased || leased->lease == 0) return 1;
  auto db = SqliteDb::open(path);
  if (!db || !db->exec("BEGIN IMMEDIATE") ||
      !db->exec("INSERT INTO pending_matches (user_id, match_id, payload_json, created_at_ms, sync_status) "
                "VALUES ('writer', 'uncommitted', '{}', 1, 'pending');"
                "UPDATE pending_matches SET payload_json = 'torn' WHERE match_id = 'committed'")) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) pause();
}

int named(PendingMatchStore& store) {
  auto leased = store.enqueue_pending_match_claimed("writer", "named", payload_for(3),
                                                    orvek::services::kReportLeaseMs);
  if (!leased || leased->lease == 0) return 1;
  if (!store.save_match_progress("writer", "in-play", 4, payload_for(4))) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  PendingMatchStore store([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
  const std::string_view mode = argv[1];
  if (mode == "named") {
    store.set_lease_owner(orvek::services::process_lease_owner(orvek::platform::make_local_process_info()));
  }
  if (auto opened = store.open_persistence(argv[2]); !opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().detail.c_str());
    return 1;
  }
  if (mode == "named") return named(store);
  if (mode == "flood") return flood(store);
  if (mode == "hold") return hold(store, argv[2]);
  return 2;
}
