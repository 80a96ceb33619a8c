// Shared entry of every test executable. Log lines go to the tests' own
// captures only, unless TEST_LOG_STDERR=1 asks to see them while debugging.
//
// ctest runs each program as a few shards (GTEST_TOTAL_SHARDS and
// GTEST_SHARD_INDEX), many tests to a process, with --gtest_brief=1. Two
// helpers keep a failure there as readable as a test run alone: the last line
// of a failed run is the command that reruns only the failed tests, and with
// ORVEK_TEST_CASE_LIMIT_S=<seconds> a test that runs longer is named before
// the program aborts, rather than ctest killing a whole shard without a word
// about which test hung.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log_backend.h"
#include "core/thread.h"

namespace {

std::string full_name(const testing::TestInfo& info) {
  return std::string(info.test_suite_name()) + "." + info.name();
}

class RerunLine final : public testing::EmptyTestEventListener {
 public:
  explicit RerunLine(std::string program) : program_(std::move(program)) {}

  void OnTestEnd(const testing::TestInfo& info) override {
    if (info.result()->Failed()) failed_.push_back(full_name(info));
  }

  void OnTestProgramEnd(const testing::UnitTest&) override {
    if (failed_.empty()) return;
    std::string filter;
    for (const std::string& name : failed_) filter += (filter.empty() ? "" : ":") + name;
    std::printf("rerun the failed tests alone: %s --gtest_filter='%s'\n", program_.c_str(), filter.c_str());
    std::fflush(stdout);
  }

 private:
  std::string program_;
  std::vector<std::string> failed_;
};

class CaseLimit final : public testing::EmptyTestEventListener {
 public:
  explicit CaseLimit(std::chrono::seconds limit) : limit_(limit) {
    watcher_ = orvek::core::start_thread("orvek-test-limit", [this](std::stop_token stop) { watch(stop); });
  }

  void OnTestStart(const testing::TestInfo& info) override {
    const std::lock_guard lock(mutex_);
    running_ = full_name(info);
    ++started_count_;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    changed_.notify_all();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    const std::lock_guard lock(mutex_);
    running_.clear();
    changed_.notify_all();
  }

 private:
  void watch(const std::stop_token& stop) {
    // Signals meant for the test's own threads (a test that blocks SIGUSR1 and
    // waits for it, say) must never land here.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (running_.empty()) {
        changed_.wait(lock, stop, [&] { return !running_.empty(); });
        continue;
      }
      const std::uint64_t watched = started_count_;
      const bool moved_on = changed_.wait_until(lock, stop, deadline_,
                                                [&] { return running_.empty() || started_count_ != watched; });
      if (moved_on || stop.stop_requested()) continue;
      std::fprintf(stderr, "[  LIMIT   ] %s has run for more than %lld s; aborting the test program\n",
                   running_.c_str(), static_cast<long long>(limit_.count()));
      std::fflush(stderr);
      std::abort();
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::string running_;
  std::uint64_t started_count_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
  std::jthread watcher_;
};

std::chrono::seconds case_limit() {
  const char* text = std::getenv("ORVEK_TEST_CASE_LIMIT_S");
  if (text == nullptr) return std::chrono::seconds{0};
  const long long seconds = std::strtoll(text, nullptr, 10);
  return std::chrono::seconds{seconds > 0 ? seconds : 0};
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const char* verbose = std::getenv("TEST_LOG_STDERR");
  if (verbose == nullptr || std::strcmp(verbose, "1") != 0) orvek::log::set_sinks({});

  // The listeners are handed back before they are destroyed here, so the
  // watcher thread is joined before main returns, not during static teardown.
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  auto rerun = std::make_unique<RerunLine>(argc > 0 ? argv[0] : "test program");
  listeners.Append(rerun.get());
  std::unique_ptr<CaseLimit> limit;
  if (const auto seconds = case_limit(); seconds.count() > 0) {
    limit = std::make_unique<CaseLimit>(seconds);
    listeners.Append(limit.get());
  }

  const int status = RUN_ALL_TESTS();

  if (limit) listeners.Release(limit.get());
  listeners.Release(rerun.get());
  return status;
}
