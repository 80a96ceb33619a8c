/*
 * Checks the slot store behind the bridge: a sequence number that rises by one per real change,
 * and the state object a poller reads. A table runs writes against fresh BridgeSlots objects,
 * further tests pin the exact JSON text and the process-wide instance, and the last one sets four
 * writer threads against one poller. The process-wide instance is shared, so its test resets it
 * before and after use; the others own their slots.
 */
#include "display/bridge_slots.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvek::display {
namespace {

using Key = BridgeSlotKey;

TEST(BridgeSlotsTest, SeqCountsChangesOnly) {
  struct Case {
    const char* name;
    std::function<void(BridgeSlots&)> arrange;
    std::function<void(BridgeSlots&)> act;
    std::uint64_t expected_rise;
  };
  // Makes all four slots present, so the clear case that follows has four changes to count.
  const auto fill_all = [](BridgeSlots& s) {
    for (const auto key : {Key::status, Key::feedback, Key::match_info, Key::toast}) s.set(key, "{}");
  };
  const std::vector<Case> cases = {
      {"same text twice", {},
       [](BridgeSlots& s) {
         // The first write goes from absent to present and counts; the second finds identical text
         // and does not, so the rise is 1, not 2.
         s.set(Key::feedback, "{\"a\":1}");
         s.set(Key::feedback, "{\"a\":1}");
       },
       1},
      {"absent into absent", {}, [](BridgeSlots& s) { s.set(Key::toast, std::nullopt); }, 0},
      {"different bytes", [](BridgeSlots& s) { s.set(Key::status, "{\"a\":1}"); },
       [](BridgeSlots& s) { s.set(Key::status, "{\"a\":2}"); }, 1},
      {"present to absent", [](BridgeSlots& s) { s.set(Key::status, "{}"); },
       [](BridgeSlots& s) { s.set(Key::status, std::nullopt); }, 1},
      {"empty text is present", {}, [](BridgeSlots& s) { s.set(Key::status, ""); }, 1},
      {"same text in two slots", {},
       [](BridgeSlots& s) {
         s.set(Key::status, "{}");
         s.set(Key::toast, "{}");
       },
       2},
      {"clear with four present", fill_all,
       [](BridgeSlots& s) {
         for (const auto key : {Key::status, Key::feedback, Key::match_info, Key::toast}) s.set(key, std::nullopt);
       },
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeSlots slots;
    if (c.arrange) c.arrange(slots);
    // Taken after the arranging writes, so only the rise caused by act is compared.
    const std::uint64_t before = slots.seq();
    c.act(slots);
    EXPECT_EQ(slots.seq() - before, c.expected_rise);
  }
}

TEST(BridgeSlotsTest, StateObjectOrderAndVerbatimTexts) {
  BridgeSlots slots;
  // Comparing the whole string fixes the key order and shows that absent slots appear as null
  // instead of being left out.
  EXPECT_EQ(format_bridge_state(slots), R"({"seq":0,"status":null,"feedback":null,"matchInfo":null,"toast":null})");

  slots.set(Key::toast, R"({"title":"Bağlantı koptu"})");
  slots.set(Key::match_info, R"({"map":"Ascent"})");
  EXPECT_EQ(slots.read(Key::status), "null");
  EXPECT_EQ(format_bridge_state(slots),
            R"({"seq":2,"status":null,"feedback":null,"matchInfo":{"map":"Ascent"},)"
            R"("toast":{"title":"Bağlantı koptu"}})");
}

TEST(BridgeSlotsTest, ProcessWideSlotsClearInOrderThroughTheSeq) {
  BridgeSlots::instance().reset_for_test();
  set_bridge_slot(Key::status, "{\"active\":true}");
  set_bridge_slot(Key::feedback, "{}");
  EXPECT_EQ(read_bridge_slot(Key::status), "{\"active\":true}");
  EXPECT_EQ(BridgeSlots::instance().seq(), 2u);

  clear_bridge_slots();
  EXPECT_EQ(BridgeSlots::instance().seq(), 4u);  // only the two present slots changed
  EXPECT_EQ(read_bridge_slot(Key::status), "null");
  EXPECT_EQ(read_bridge_slot(Key::feedback), "null");
  BridgeSlots::instance().reset_for_test();
}

// Four writers, one per slot, each write a change: no rise may be lost, and
// a poller never sees the number go back.
TEST(BridgeSlotsTest, ConcurrentWritersLoseNoRiseAndPollersSeeNoDrop) {
  constexpr int kWrites = 2000;
  BridgeSlots slots;
  std::atomic<bool> writers_done{false};
  std::vector<std::uint64_t> seen;
  std::thread poller([&] {
    while (!writers_done.load()) {
      const std::string state = format_bridge_state(slots);
      // Skips the seven characters {"seq": so that stoull starts at the digits and stops at the
      // comma behind them.
      seen.push_back(std::stoull(state.substr(7)));
    }
  });
  std::vector<std::thread> writers;
  for (const auto key : {Key::status, Key::feedback, Key::match_info, Key::toast}) {
    writers.emplace_back([&slots, key] {
      // The counter makes each text differ from the one before in that slot, so all 2000 writes
      // count as changes.
      for (int i = 0; i < kWrites; ++i) slots.set(key, "{\"n\":" + std::to_string(i) + "}");
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers are joined, so the poller overlaps their whole run; joining it next
  // makes seen readable here without a lock.
  writers_done = true;
  poller.join();

  // Four slots with 2000 changes each give 8000; a smaller number would mean two writers overwrote
  // each other's rise.
  EXPECT_EQ(slots.seq(), 4u * kWrites);
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LE(seen[i - 1], seen[i]) << "at poll " << i;
}

}  // namespace
}  // namespace orvek::display
