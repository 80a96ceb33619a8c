#include "services/data_folder_writes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek::services {
namespace {

TEST(DataFolderWritesTest, OnlyAFullDiskCounts) {
  struct Case {
    const char* detail;
    bool full;
  };
  const Case cases[] = {
      {"update mark_attempt_failed: database or disk is full", true},
      {"file_write_failed: write /data/telemetry-pending.jsonl: No space left on device", true},
      {"Disk quota exceeded", true},
      {"SQLITE_FULL", true},
      {"attempt to write a readonly database", false},
      {"database is locked", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(is_disk_full_text(c.detail), c.full);
  }
}

TEST(DataFolderWritesTest, AnEpisodeIsSaidOnceAndEndsWithTheFirstWriteThatGoesThrough) {
  std::vector<std::string> lines;
  std::vector<bool> notices;
  DataFolderWrites writes([&](std::string_view line) { lines.emplace_back(line); });
  writes.set_notice([&](bool full) { notices.push_back(full); });

  writes.succeeded("orvek.db");
  writes.failed("orvek.db", "database is locked");
  EXPECT_TRUE(lines.empty()) << "no episode: nothing to say";

  writes.failed("orvek.db", "insert pending_matches: database or disk is full");
  writes.failed("telemetry-pending.jsonl", "No space left on device");
  EXPECT_TRUE(writes.is_full());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[DISK] veri klasörüne yazılamıyor — disk dolu (orvek.db: insert pending_matches: database or "
                       "disk is full); yer açılınca kuyruk yeniden denenir"}));
  EXPECT_EQ(notices, (std::vector<bool>{true}));

  writes.succeeded("orvek.db");
  writes.succeeded("orvek.db");
  EXPECT_FALSE(writes.is_full());
  EXPECT_EQ(lines.back(), "[DISK] veri klasörüne yeniden yazılabiliyor (orvek.db)");
  EXPECT_EQ(notices, (std::vector<bool>{true, false}));

  writes.failed("orvek.db", "database or disk is full");
  EXPECT_EQ(notices, (std::vector<bool>{true, false, true})) << "a new episode is said again";
}

}  // namespace
}  // namespace orvek::services
