/*
 * Checks that a process list becomes a snapshot in the same order, with the class and the web view
 * and game flags worked out from each name. A list that fails or is too long must give no snapshot
 * at all, not a shortened one. The scripted process probe supplies the lists.
 */
#include "capture/process_snapshot.h"

#include <gtest/gtest.h>

#include "capture/probe_fakes.h"

namespace orvek::capture {
namespace {

// The third field is derived from the pid, so records with different pids differ there too: pid 90
// gives 130'000'000'000'000'090.
platform::ProcessRecord record(std::uint64_t pid, std::string name, std::int64_t cpu = 0) {
  return platform::ProcessRecord{pid, 1, 130'000'000'000'000'000 + static_cast<std::int64_t>(pid), cpu, std::move(name)};
}

TEST(ProcessSnapshotTest, KeepsTheSystemOrderAndClassifiesEachName) {
  orvek::test::FakeProcesses probe;
  probe.set({
      {0, 0, 0, 0, ""},  // the idle process has no name
      {812, 4, 133'500'000'000'000'000, 250'000, "VALORANT-Win64-Shipping.exe"},
      record(90, "MSEdgeWebView2.exe"),
      record(91, "  discord.exe "),
      record(92, "notvalorant.exe", -5),
  });
  const auto snapshot = snapshot_processes(probe);
  // Both ASSERTs guard the indexing below, which would be undefined on a missing or shorter
  // snapshot.
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_EQ(snapshot->size(), 5u);

  EXPECT_EQ((*snapshot)[0], (ProcessSnapshotEntry{0, 0, 0, 0, ProcessClass::Diger, false, false}));
  EXPECT_EQ((*snapshot)[1],
            (ProcessSnapshotEntry{812, 4, 133'500'000'000'000'000, 250'000, ProcessClass::Oyun, false, true}));
  EXPECT_TRUE((*snapshot)[2].is_webview2) << "the web view test is made on the lower-cased name";
  EXPECT_EQ((*snapshot)[2].cls, ProcessClass::Tarayici);
  EXPECT_EQ((*snapshot)[3].cls, ProcessClass::IletisimYayin);
  EXPECT_FALSE((*snapshot)[4].is_game);
  EXPECT_EQ((*snapshot)[4].cpu_time, 0) << "a negative CPU time counts as none";
}

TEST(ProcessSnapshotTest, NoSnapshotWhenTheListFailsOrIsTooLong) {
  orvek::test::FakeProcesses probe;
  // Fails a single list call, so the same probe answers normally further down.
  probe.fail_lists(1);
  EXPECT_FALSE(snapshot_processes(probe).has_value());

  std::vector<platform::ProcessRecord> many;
  for (std::uint64_t pid = 1; pid <= kMaxSnapshotEntries; ++pid) many.push_back(record(pid, "x.exe"));
  // Passed as a copy because the list grows by one more entry below; the last use can move it.
  probe.set(many);
  const auto full = snapshot_processes(probe);
  ASSERT_TRUE(full.has_value()) << "exactly the limit is still returned";
  EXPECT_EQ(full->size(), kMaxSnapshotEntries);

  many.push_back(record(kMaxSnapshotEntries + 1, "x.exe"));
  probe.set(std::move(many));
  EXPECT_FALSE(snapshot_processes(probe).has_value());
}

TEST(ProcessSnapshotTest, OwnCpuTimeOrNothing) {
  orvek::test::FakeProcesses probe;
  probe.set_own_cpu(42'000'000);
  // An error of the probe becomes an empty optional, so callers see only a value or nothing.
  EXPECT_EQ(sample_own_cpu_time(probe), std::optional<std::int64_t>(42'000'000));
  probe.set_own_cpu(std::nullopt);
  EXPECT_EQ(sample_own_cpu_time(probe), std::nullopt);
}

}  // namespace
}  // namespace orvek::capture
