/*
 * Checks the file that carries unsent telemetry events from one run to the next. Its text is a
 * header line with the account's hash, followed by one JSON event a line; load_pending_events and
 * pending_file_text are tested on plain strings first, then PendingEventsFile on a temporary
 * folder. save_pending_events moves the queue into the file for the signed-in account, and
 * load_at_start moves it back for the same account and removes the file. The queue, the account
 * and the delivery hooks live outside the fixture, so tests that play several runs call
 * reset_telemetry_for_test between them.
 */
#include "services/telemetry_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "core/test_clock.h"
#include "services/data_folder_writes.h"
#include "services/telemetry_queue.h"
#include "services/token_claims.h"
#include "support/deep_json.h"
#include "support/temp_dir.h"
#include "telemetry_test_support.h"

namespace orvek::services {
namespace {

using namespace testing_support;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::string_view kVersion = "1.0.23";

// extra goes in just before the closing brace, so it has to start with a comma, as in ,"code":"a".
std::string event_line(std::uint64_t ts, std::string_view extra = "") {
  return R"({"type":"error_code_count","ts":)" + std::to_string(ts) + std::string(extra) + "}";
}

// The local file system, except that replacing a file fails on demand.
class FlakyFiles final : public platform::FileAccess {
 public:
  Result<platform::FileStatus> status(const std::filesystem::path& path) override { return real_->status(path); }
  Result<std::vector<platform::DirEntry>> list_dir(const std::filesystem::path& path) override {
    return real_->list_dir(path);
  }
  Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) override {
    return real_->read_file(path, max_bytes);
  }
  Status replace_file(const std::filesystem::path& path, std::string_view content) override {
    if (fail_writes) return fail("file_write_failed", write_failure);
    return real_->replace_file(path, content);
  }
  Status make_writable(const std::filesystem::path& path) override { return real_->make_writable(path); }

  bool fail_writes = false;
  std::string write_failure = "disk full";

 private:
  std::unique_ptr<platform::FileAccess> real_ = platform::make_local_file_access();
};

TEST(PendingFileFormatTest, LoadsTheAdmittedLines) {
  // Mixes line ends, outer spaces, a blank line, garbage and a last line without its line feed;
  // only the garbage and the blank line are lost, and the order is kept.
  const std::string text = std::string(R"({"user_hash":"0123456789abcdef","other":1})") + "\r\n" +
                           event_line(kNow, R"(,"code":"a")") + "\n" + "garbage{\n" + "   " +
                           event_line(kNow + 1, R"(,"code":"b")") + " \r\n" + "\n" +
                           event_line(kNow + 2, R"(,"code":"c")");  // no final line feed
  const LoadedPending loaded = load_pending_events(text, kNow, kVersion);
  EXPECT_EQ(loaded.user_hash, "0123456789abcdef");
  EXPECT_EQ(codes_of(loaded.events), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PendingFileFormatTest, LineRules) {
  constexpr std::uint64_t kWindow = kPendingAgeWindowMs;
  struct Case {
    const char* name;
    std::string line;
    bool admitted;
    std::optional<std::string> app_version;  // of the admitted event
  };
  // The age window is closed at both ends: a time exactly kWindow away is admitted, one more
  // millisecond is not. An absent version stands for the running one, so "1.0.23" is dropped from
  // the event while "1.0.20" stays. A malformed version costs the whole event, not just the field.
  const Case cases[] = {
      {"exactly 29 days old", event_line(kNow - kWindow), true, std::nullopt},
      {"one millisecond older", event_line(kNow - kWindow - 1), false, std::nullopt},
      {"exactly 29 days ahead", event_line(kNow + kWindow), true, std::nullopt},
      {"one millisecond further ahead", event_line(kNow + kWindow + 1), false, std::nullopt},
      {"the running version is removed", event_line(kNow, R"(,"appVersion":"1.0.23")"), true, std::nullopt},
      {"an older version stays", event_line(kNow, R"(,"appVersion":"1.0.20")"), true, "1.0.20"},
      {"a version with a letter first", event_line(kNow, R"(,"appVersion":"v1.0.20")"), false, std::nullopt},
      {"an empty version", event_line(kNow, R"(,"appVersion":"")"), false, std::nullopt},
      {"null version counts as absent", event_line(kNow, R"(,"appVersion":null)"), true, std::nullopt},
      {"an error code as type", R"({"type":"update_started","ts":1700000000000})", false, std::nullopt},
      {"rig_profile is known", R"({"type":"rig_profile","ts":1700000000000})", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadedPending loaded = load_pending_events(R"({"user_hash":"h"})"
                                                     "\n" +
                                                         c.line + "\n",
                                                     kNow, kVersion);
    ASSERT_EQ(loaded.events.size(), c.admitted ? 1u : 0u);
    if (c.admitted) {
      EXPECT_EQ(loaded.events[0].app_version, c.app_version);
      EXPECT_EQ(loaded.events[0].attempts, 0);
    }
  }
}

TEST(PendingFileFormatTest, TheWindowSaturatesAtTheEndsOfTheClock) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::string text = std::string(R"({"user_hash":"h"})") + "\n" + event_line(kMax) + "\n" + event_line(0) + "\n";
  // kMax plus the window would wrap to a small number and turn down the line at kMax; held at the
  // limit, the window admits that line and leaves out the one at 0. The next check is the mirror
  // image, where 0 minus the window would wrap upwards.
  EXPECT_EQ(load_pending_events(text, kMax, kVersion).events.size(), 1u);
  EXPECT_EQ(load_pending_events(text, 0, kVersion).events.size(), 1u);
}

TEST(PendingFileFormatTest, ABrokenHeaderIsNeverReadAsAnEvent) {
  // The first line is taken as the header whatever it holds, even an event or nothing at all. A
  // header without a usable hash yields no account, but the event under it is still read, so the
  // count is 1 and not 2 in the first case.
  for (const std::string& header : {event_line(kNow), std::string(R"({"user_hash":7})"), std::string("{}"),
                                   std::string(R"({"user_hash":"h"} x)"), std::string("")}) {
    SCOPED_TRACE(header);
    const LoadedPending loaded = load_pending_events(header + "\n" + event_line(kNow) + "\n", kNow, kVersion);
    EXPECT_FALSE(loaded.user_hash.has_value());
    EXPECT_EQ(loaded.events.size(), 1u);
  }
}

TEST(PendingFileFormatTest, LinesNestedTooDeepAreSkippedNotACrash) {
  for (const auto& c : test_support::kDepthCases) {
    SCOPED_TRACE(c.name);
    // The header and one event carry the same nested value; at a depth the parser refuses, both
    // are lost and only the flat line after them counts.
    const std::string header = test_support::nested_inside(R"({"user_hash":"h","pad":)", 1, c.depth, "}");
    const std::string event = test_support::nested_inside(
        R"({"type":"error_code_count","ts":)" + std::to_string(kNow) + R"(,"pad":)", 1, c.depth, "}");
    const LoadedPending loaded = load_pending_events(header + "\n" + event + "\n" + event_line(kNow) + "\n", kNow,
                                                     kVersion);
    EXPECT_EQ(loaded.user_hash.has_value(), c.accepted);
    EXPECT_EQ(loaded.events.size(), c.accepted ? 2u : 1u);
  }
}

TEST(PendingFileFormatTest, WrittenTextEndsEveryLineAndCarriesVersions) {
  std::vector<PendingEvent> events = numbered_events(2, kNow);
  // An event with a version of its own keeps it; the other one gets the running version.
  events[1].app_version = "1.0.20";
  EXPECT_EQ(pending_file_text("0123456789abcdef", events, kVersion),
            "{\"user_hash\":\"0123456789abcdef\"}\n"
            "{\"type\":\"error_code_count\",\"ts\":1700000000000,\"count\":1,\"code\":\"c0\",\"appVersion\":\"1.0.23\"}\n"
            "{\"type\":\"error_code_count\",\"ts\":1700000000001,\"count\":1,\"code\":\"c1\",\"appVersion\":\"1.0.20\"}\n");
}

class PendingFileTest : public testing_support::TelemetryTest {
 protected:
  // The folder is passed as a function, so a test can change data_dir_ after file_ has been built.
  // The members that file_ uses are declared before it, so they exist when it is constructed and
  // outlive it.
  PendingFileTest() : file_(files_, [this] { return data_dir_; }, lines_.writer(), [] { return std::string(kVersion); }) {}

  void sign_in(const std::string& token) { set_telemetry_user(token); }
  std::string file_text() const { return dir_.read(std::string(kPendingFileName)); }
  bool file_exists() const { return std::filesystem::exists(dir_ / std::string(kPendingFileName)); }
  // Writes "1.0.19", a version unlike kVersion, so that events from this file can be told from
  // those a save adds.
  void write_file(std::string_view hash, const std::vector<PendingEvent>& events) {
    dir_.write(std::string(kPendingFileName), pending_file_text(hash, events, "1.0.19"));
  }

  core::ScopedTestClock clock_;  // wall clock at kNow
  test::TempDir dir_;
  std::filesystem::path data_dir_ = dir_.path();
  FlakyFiles files_;
  testing_support::PlainLines lines_;
  PendingEventsFile file_;
  const std::string token_ = make_token("player-1");
  const std::string hash_ = user_hash_from_token(token_);
};

TEST_F(PendingFileTest, SavesTheQueueForTheSignedInAccount) {
  sign_in(token_);
  queue_events(numbered_events(3, kNow));

  EXPECT_EQ(file_.save_pending_events(), 3u);

  EXPECT_EQ(telemetry_queue().size(), 0u);
  EXPECT_EQ(file_text(), pending_file_text(hash_, numbered_events(3, kNow), kVersion));
  EXPECT_TRUE(lines_.contains("[TELEMETRY] 3 bekleyen olay diske yazıldı (sonraki açılışta aynı hesapla gönderilir)"));
}

TEST_F(PendingFileTest, NothingIsWrittenWithoutAnAccountOrEvents) {
  queue_events(numbered_events(4, kNow));
  EXPECT_EQ(file_.save_pending_events(), 0u);  // no account known
  // Without an account the events stay queued, so a save after a later sign-in can still take
  // them.
  EXPECT_EQ(telemetry_queue().size(), 4u);
  EXPECT_FALSE(file_exists());

  sign_in(make_token(""));  // "anon" is no account
  EXPECT_EQ(file_.save_pending_events(), 0u);
  EXPECT_EQ(telemetry_queue().size(), 4u);

  sign_in(token_);
  (void)take_all_events();
  // With the queue empty the save must leave the existing file alone, not replace it with a bare
  // header.
  write_file(hash_, numbered_events(1, kNow));
  const std::string before = file_text();
  EXPECT_EQ(file_.save_pending_events(), 0u);  // empty queue
  EXPECT_EQ(file_text(), before);
}

TEST_F(PendingFileTest, MergesWithTheSameAccountUpToTheCap) {
  sign_in(token_);
  // 4950 + 100 is 50 over the cap, so the oldest 50 go: the file begins at c50, index 4899 holds
  // c4949, the last of the old ones, and the new c10000 to c10099 follow.
  write_file(hash_, numbered_events(4950, kNow - 10'000));
  queue_events(numbered_events(100, kNow, 10'000));

  EXPECT_EQ(file_.save_pending_events(), 5000u);

  // Loaded as version 9.9.9 so that neither saved version is the running one and both remain
  // visible.
  const LoadedPending saved = load_pending_events(file_text(), kNow, "9.9.9");
  ASSERT_EQ(saved.events.size(), 5000u);
  EXPECT_EQ(saved.events.front().code, "c50");
  EXPECT_EQ(saved.events[4899].code, "c4949");
  EXPECT_EQ(saved.events.back().code, "c10099");
  EXPECT_EQ(saved.events.front().app_version, "1.0.19");
  EXPECT_EQ(saved.events.back().app_version, "1.0.23");
}

TEST_F(PendingFileTest, ReplacesAnotherAccountsFile) {
  // Events of another account are thrown away, not merged, since the file has one hash for all its
  // events.
  write_file("ffffffffffffffff", numbered_events(5, kNow));
  sign_in(token_);
  queue_events(numbered_events(2, kNow, 100));
  EXPECT_EQ(file_.save_pending_events(), 2u);
  const LoadedPending saved = load_pending_events(file_text(), kNow, kVersion);
  EXPECT_EQ(saved.user_hash, hash_);
  EXPECT_EQ(codes_of(saved.events), (std::vector<std::string>{"c100", "c101"}));
}

TEST_F(PendingFileTest, ASavedErrorCodeCountsAsDelivered) {
  int runs = 0;
  register_delivery_hook("panic:SIGSEGV:11", [&] { ++runs; });
  sign_in(token_);
  record_error_code("panic:SIGSEGV:11");
  // The write to disk is what runs the hook here; nothing has been sent.
  EXPECT_EQ(file_.save_pending_events(), 1u);
  EXPECT_EQ(runs, 1);
}

TEST_F(PendingFileTest, AFailedSaveKeepsTheEventsAndTheOldFile) {
  struct Case {
    const char* name;
    std::function<bool()> break_it;  // false: cannot be broken here
  };
  const Case cases[] = {
      {"the write fails", [this] { return files_.fail_writes = true; }},
      {"the data folder is a file",
       [this] {
         // A path below a regular file cannot be created as a folder.
         data_dir_ = dir_.write("not-a-folder", "x") / "data";
         return true;
       }},
      {"the data folder is read-only",
       [this] {
         std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         // Privileged accounts write anyway; then this case proves nothing.
         std::ofstream probe(dir_ / "probe");
         return !probe.is_open();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back what the case before may have changed; the folder has to be writable again before
    // write_file.
    reset_telemetry_for_test();
    files_.fail_writes = false;
    data_dir_ = dir_.path();
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
    write_file(hash_, numbered_events(2, kNow, 500));
    const std::string old_text = file_text();
    sign_in(token_);
    // Would run if a failed save counted its events as delivered.
    register_delivery_hook("c1", [] { ADD_FAILURE() << "nothing was delivered"; });
    queue_events(numbered_events(3, kNow));
    record_error_code("pushed later");
    const bool broken = c.break_it();

    if (broken) {
      EXPECT_EQ(file_.save_pending_events(), 0u);
      EXPECT_EQ(codes_of(telemetry_queue().snapshot()), (std::vector<std::string>{"c0", "c1", "c2", "pushed later"}));
      EXPECT_TRUE(lines_.contains("[TELEMETRY] bekleyen olaylar diske yazılamadı: file_write_failed"));
    }
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(file_text(), old_text);
    register_delivery_hook("none", [] {});
  }
}

TEST_F(PendingFileTest, AFullDiskIsReportedAndItsEndSeenAtTheNextSave) {
  // The full-disk state is shared beyond this fixture, so it is cleared before and after the test.
  data_folder_writes().reset_for_test();
  sign_in(token_);
  files_.fail_writes = true;
  // With the system's wording for a full disk in the error, the failed save sets is_full(); the
  // next save that works clears it.
  files_.write_failure = "write telemetry-pending.jsonl: No space left on device";
  queue_events(numbered_events(2, kNow));
  EXPECT_EQ(file_.save_pending_events(), 0u);
  EXPECT_TRUE(data_folder_writes().is_full());

  files_.fail_writes = false;
  EXPECT_EQ(file_.save_pending_events(), 2u) << "the events waited in the queue";
  EXPECT_FALSE(data_folder_writes().is_full());
  data_folder_writes().reset_for_test();
}

TEST_F(PendingFileTest, StartUpLoadTakesTheSameAccountsEventsAndConsumesTheFile) {
  const std::string text = pending_file_text(hash_, numbered_events(3, kNow), kVersion) + "garbage\n";
  dir_.write(std::string(kPendingFileName), text);
  record_error_code("queued this run");

  EXPECT_EQ(file_.load_at_start(hash_), 3u);

  EXPECT_FALSE(file_exists());
  // Loaded events go in front of what this run has queued already, as they are older.
  EXPECT_EQ(codes_of(telemetry_queue().snapshot()), (std::vector<std::string>{"c0", "c1", "c2", "queued this run"}));
  for (const PendingEvent& event : telemetry_queue().snapshot()) EXPECT_FALSE(event.app_version.has_value());
}

TEST_F(PendingFileTest, StartUpLoadCases) {
  const std::string header = R"({"user_hash":")" + hash_ + "\"}\n";
  struct Case {
    const char* name;
    std::string content;  // "" : no file
    std::string hash;
    bool file_remains;
    bool kept_as_bad;
  };
  // A file is kept as bad when it has text that cannot be read: a broken header, no readable line
  // under a good one, or bytes that are not UTF-8, even after good lines. Events that are readable
  // but too old, or belong to another account, are dropped with the file. With "anon" or an empty
  // hash there is no account to compare, so the file waits for a later start.
  const Case cases[] = {
      {"another account", pending_file_text("ffffffffffffffff", numbered_events(2, kNow), kVersion), hash_, false,
       false},
      {"a broken header", "{broken\n" + event_line(kNow) + "\n", hash_, false, true},
      {"only unreadable lines under the header", header + "garbage{\n{\"type\":\"nope\",\"ts\":1}\n", hash_, false,
       true},
      {"readable lines that are all too old", header + event_line(1) + "\n", hash_, false, false},
      {"a header and nothing else", header + "\n  \n", hash_, false, false},
      {"only blanks", " \n\n", hash_, false, false},
      {"no account for the token", pending_file_text(hash_, numbered_events(2, kNow), kVersion), "anon", true, false},
      {"an empty hash", pending_file_text(hash_, numbered_events(2, kNow), kVersion), "", true, false},
      {"not UTF-8", pending_file_text(hash_, numbered_events(2, kNow), kVersion) + "\xff\xfe\n", hash_, false, true},
      {"random bytes", "\x8f\x01\xc3\x28\xa0\xa1\xfe\xff\x01", hash_, false, true},
      {"no file", "", hash_, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_telemetry_for_test();
    std::filesystem::remove(dir_ / std::string(kPendingFileName));
    std::filesystem::remove(file_.bad_path());
    // lines_ gathers output across the cases, so only the increase counts.
    const std::size_t lines_before = lines_.count("okunur olay yok");
    if (!c.content.empty()) dir_.write(std::string(kPendingFileName), c.content);
    EXPECT_EQ(file_.load_at_start(c.hash), 0u);
    EXPECT_EQ(telemetry_queue().size(), 0u);
    EXPECT_EQ(file_exists(), c.file_remains);
    EXPECT_EQ(std::filesystem::exists(file_.bad_path()), c.kept_as_bad);
    if (c.kept_as_bad) {
      EXPECT_EQ(dir_.read(file_.bad_path().filename().string()), c.content);
    }
    EXPECT_EQ(lines_.count("okunur olay yok"), lines_before + (c.kept_as_bad ? 1 : 0));
  }
}

TEST_F(PendingFileTest, OneBadCopyIsKeptAndAFailedCopyLeavesTheFile) {
  dir_.write(std::string(kPendingFileName), "first garbage\n");
  EXPECT_EQ(file_.load_at_start(hash_), 0u);
  dir_.write(std::string(kPendingFileName), "second garbage\n");
  EXPECT_EQ(file_.load_at_start(hash_), 0u);
  // The newer bad copy replaces the older one; the 15 bytes reported below are the 14 characters
  // of "second garbage" and the line feed.
  EXPECT_EQ(dir_.read(file_.bad_path().filename().string()), "second garbage\n");
  EXPECT_TRUE(lines_.contains(
      "[TELEMETRY] bekleyen olay dosyasında okunur olay yok (15 bayt) — telemetry-pending.jsonl.bad olarak saklandı"));

  dir_.write(std::string(kPendingFileName), "third garbage\n");
  // The copy is written before the original is removed, so when it fails both the file and the
  // earlier bad copy stay.
  files_.fail_writes = true;
  EXPECT_EQ(file_.load_at_start(hash_), 0u);
  EXPECT_EQ(file_text(), "third garbage\n");  // nothing is lost: a later start tries again
  EXPECT_TRUE(lines_.contains("telemetry-pending.jsonl.bad yazılamadı: file_write_failed"));
  EXPECT_EQ(dir_.read(file_.bad_path().filename().string()), "second garbage\n");
}

TEST_F(PendingFileTest, ASaveOverAnUnreadableFileKeepsItAsBad) {
  // The first text holds a good event under a broken header. Its owner is unknown, so it goes to
  // the bad copy and is not merged: the saved file has 2 events, not 3.
  const std::string cases[] = {"{broken\n" + event_line(kNow) + "\n", "\xff\xfe not text\n"};
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    reset_telemetry_for_test();
    dir_.write(std::string(kPendingFileName), content);
    sign_in(token_);
    queue_events(numbered_events(2, kNow));
    EXPECT_EQ(file_.save_pending_events(), 2u);
    EXPECT_EQ(dir_.read(file_.bad_path().filename().string()), content);
    EXPECT_EQ(load_pending_events(file_text(), kNow, kVersion).events.size(), 2u);
  }
}

TEST_F(PendingFileTest, EventsSurviveARestartOnlyForTheirAccount) {
  sign_in(token_);
  queue_events(numbered_events(4, kNow));
  ASSERT_EQ(file_.save_pending_events(), 4u);

  reset_telemetry_for_test();  // the next run starts with nothing in memory
  const std::string other = user_hash_from_token(make_token("player-2"));
  // Loading for the other account uses up the file, which is why the events are saved a second
  // time below.
  EXPECT_EQ(file_.load_at_start(other), 0u);
  EXPECT_EQ(telemetry_queue().size(), 0u);

  sign_in(token_);
  queue_events(numbered_events(4, kNow));
  ASSERT_EQ(file_.save_pending_events(), 4u);
  reset_telemetry_for_test();
  EXPECT_EQ(file_.load_at_start(hash_), 4u);
  // Equal to the original events because the version added on saving is taken off again on
  // loading.
  EXPECT_EQ(telemetry_queue().snapshot(), numbered_events(4, kNow));
}

}  // namespace
}  // namespace orvek::services
