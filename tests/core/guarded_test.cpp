/*
 * Checks a holder that gives access to its value through read, write, inspect and take, and that
 * marks itself damaged when a writer throws. While damaged it reads as an empty value, and the
 * next write that succeeds starts from empty and clears the mark.
 */
#include "core/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvek::core {
namespace {

struct Record {
  std::string map;
  std::vector<int> rounds;
};

TEST(GuardedTest, ReadReturnsACopy) {
  Guarded<Record> record(Record{"Ascent", {1}});
  Record copy = record.read();
  copy.map = "changed";
  EXPECT_EQ(record.read().map, "Ascent");
}

TEST(GuardedTest, ThrowingWriterDamagesAndReadsComeBackEmpty) {
  Guarded<Record> record(Record{"Bind", {1, 2}});
  EXPECT_THROW(record.write([](Record& r) {
    // Only rounds has changed at this point, yet map must read empty too: the whole value is given
    // up, not just the touched field.
    r.rounds.push_back(3);  // half-written when the throw comes
    throw std::runtime_error("writer failed");
  }),
               std::runtime_error);
  EXPECT_TRUE(record.is_damaged());
  const Record seen = record.read();
  EXPECT_TRUE(seen.map.empty());
  EXPECT_TRUE(seen.rounds.empty());
  EXPECT_TRUE(record.inspect([](const Record& r) { return r.rounds.empty(); }));
}

TEST(GuardedTest, NextGoodWriteStartsFromEmptyAndHeals) {
  Guarded<Record> record(Record{"Haven", {1, 2, 3}});
  record.poison_for_test();
  record.write([](Record& r) { r.rounds.push_back(9); });
  EXPECT_FALSE(record.is_damaged());
  const Record seen = record.read();
  EXPECT_TRUE(seen.map.empty()) << "the damaged contents must not come back";
  EXPECT_EQ(seen.rounds, std::vector<int>{9});
}

TEST(GuardedTest, WriteReturnsTheFunctionsResultAndTakeEmpties) {
  Guarded<int> counter(5);
  EXPECT_EQ(counter.write([](int& v) { return ++v; }), 6);
  // take hands out the 6 and leaves a default int behind, which is 0.
  EXPECT_EQ(counter.take(), 6);
  EXPECT_EQ(counter.read(), 0);
  counter.poison_for_test();
  EXPECT_EQ(counter.take(), 0);
}

TEST(GuardedTest, ConcurrentWritersLoseNothing) {
  SharedGuarded<int> counter;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1'000; ++i) counter.write([](int& v) { ++v; });
    });
  }
  // Destroying the jthreads joins them, so all 8 x 1,000 increments are done before the read.
  threads.clear();
  EXPECT_EQ(counter.read(), 8'000);
}

}  // namespace
}  // namespace orvek::core
