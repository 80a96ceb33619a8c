/*
 * Checks how an instance names itself as a lease holder and how it judges whether another holder
 * has ended. A scripted process table feeds process_lease_owner, whose result carries the name in
 * self and the judgement in is_gone. The name joins process id and start time, so a reused id does
 * not pass for the earlier process. The last case uses the platform's own process information
 * instead of the table.
 */
#include "services/lease_owner.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace orvek::services {
namespace {

// A process table of pid -> start time; anything else is not running.
class TableProcesses final : public platform::ProcessInfo {
 public:
  std::uint32_t pid = 300;
  std::map<std::uint32_t, Result<std::uint64_t>> table{{300, 77}};

  std::uint32_t current_pid() const noexcept override { return pid; }
  Result<std::filesystem::path> executable_path() const override { return std::filesystem::path("/opt/orvek"); }
  Result<std::filesystem::path> running_image_path(std::uint32_t) const override { return fail("process_not_running"); }
  Result<std::uint64_t> start_time(std::uint32_t other) const override {
    const auto it = table.find(other);
    if (it == table.end()) return fail("process_not_running");
    return it->second;
  }
};

TEST(LeaseOwnerTest, NamesItselfAndTellsEndedHoldersFromLiveOnes) {
  auto processes = std::make_shared<TableProcesses>();
  processes->table.emplace(41, 1000);
  // This entry exists but holds an error, so the lookup fails differently from that of an absent
  // pid such as 43.
  processes->table.emplace(42, fail("process_query_failed", "another user's"));
  const LeaseOwner owner = process_lease_owner(processes);
  EXPECT_EQ(owner.self, "300:77");

  struct Case {
    const char* holder;
    bool gone;
  };
  // Names that are not two numbers joined by a colon come out as not gone, so a garbled name is no
  // proof that its holder ended.
  const Case cases[] = {
      {"41:1000", false},  // running, same start
      {"41:999", true},    // the id now belongs to a later process
      {"43:1000", true},   // no such process
      {"42:5", false},     // cannot be inspected: counts as running
      {"300:77", false},   // this instance
      {"", false},         {"41", false}, {"41:", false}, {":1000", false}, {"41:1000x", false}, {"x:1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    EXPECT_EQ(owner.is_gone(c.holder), c.gone);
  }
}

TEST(LeaseOwnerTest, WithoutItsOwnStartTimeTheInstanceStaysUnnamed) {
  auto processes = std::make_shared<TableProcesses>();
  processes->table.clear();
  processes->table.emplace(300, fail("process_query_failed"));
  // A failed start time query and a null process source both end in an empty name.
  EXPECT_EQ(process_lease_owner(processes).self, "");
  EXPECT_EQ(process_lease_owner(nullptr).self, "");
}

TEST(LeaseOwnerTest, TheRealProcessTableKnowsThisProcess) {
  const LeaseOwner owner = process_lease_owner(platform::make_local_process_info());
  ASSERT_FALSE(owner.self.empty());
  EXPECT_FALSE(owner.is_gone(owner.self));
}

}  // namespace
}  // namespace orvek::services
