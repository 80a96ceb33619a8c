/*
 * Checks how marker files left by an earlier run are read, moved and deleted, and how a run leaves
 * and removes its own. The fixture tests use real files in a temporary folder, with a fake process
 * list, a file layer that can be told to fail and a test clock. A typical test writes the files an
 * earlier run would leave, calls check_previous_session, then compares the result, the folder and
 * the captured log. Later calls such as on_crash_event_delivered act on what the object remembered
 * from that check, so a test keeps one object throughout.
 */
#include "app/session_markers.h"

#include <gtest/gtest.h>

#include "app/small_file.h"
#include "app_fakes.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "support/temp_dir.h"

namespace orvek::app {
namespace {

using Codes = std::vector<std::string>;

class SessionMarkersTest : public ::testing::Test {
 protected:
  // The folder is handed over as a callback that reads temp_ through this, so the returned object
  // must not outlive the fixture.
  std::unique_ptr<SessionMarkers> markers(std::string version = "1.0.23") {
    return std::make_unique<SessionMarkers>(process_, files_, std::move(version), [this] { return temp_.path(); });
  }
  [[nodiscard]] bool exists(const char* name) const { return std::filesystem::exists(temp_ / name); }

  core::ScopedTestClock clock_;
  test::TempDir temp_;
  test::FakeRawFiles files_;
  test::FakeProcessInfo process_;
  log::LogCapture capture_;
};

// A marker's text becomes a code by dropping the folder and the column: "17|src/a/b.rs:120:5"
// gives "panic:b.rs:120". When a different crash is still pending, its code comes first in the
// list, and the newer crash takes over the pending file and the delivery code.
TEST_F(SessionMarkersTest, CrashMarkersBecomeCodesAndTheNewestWaitsForDelivery) {
  struct Case {
    const char* name;
    std::optional<std::string> marker;
    std::optional<std::string> pending;
    bool panicked;
    Codes codes;
    std::optional<std::string> delivery;
    std::optional<std::string> pending_after;
    const char* logged;
  };
  // The byte 0xFF cannot occur in UTF-8, so this marker has no usable text. The crash still
  // counts, as plain "panic", but it gets no delivery code and the older pending file keeps its
  // place.
  const std::string invalid_utf8 = "17|a.rs:1:1\xff";
  const Case cases[] = {
      {"fresh crash", "17|src/a/b.rs:120:5\n", std::nullopt, true, {"panic:b.rs:120"}, "panic:b.rs:120",
       "17|src/a/b.rs:120:5\n", "[CRASH] önceki oturum PANİKLE bitmiş (17|src/a/b.rs:120:5) — ayrıntı: "},
      {"older undelivered crash is overwritten", "20|src/new.rs:2:1", "10|src/old.rs:1:1", true,
       {"panic:old.rs:1", "panic:new.rs:2"}, "panic:new.rs:2", "20|src/new.rs:2:1",
       "[CRASH] teslim edilmemiş eski panik (10|src/old.rs:1:1) yenisi tarafından ezildi — kodu bir kez sıraya alındı"},
      {"same crash already pending counts once", "20|src/new.rs:2:1", "20|src/new.rs:2:1", true, {"panic:new.rs:2"},
       "panic:new.rs:2", "20|src/new.rs:2:1", "[CRASH] önceki oturum PANİKLE bitmiş"},
      {"undelivered crash is queued again", std::nullopt, " 10|src/old.rs:1:1 ", false, {"panic:old.rs:1"},
       "panic:old.rs:1", " 10|src/old.rs:1:1 ",
       "[CRASH] önceki bir oturumun paniği (10|src/old.rs:1:1) henüz sunucuya ulaşmadı — yeniden sıraya alındı"},
      {"unreadable marker still counts", invalid_utf8, "10|src/old.rs:1:1", true, {"panic"}, std::nullopt,
       "10|src/old.rs:1:1", "[CRASH] önceki oturum PANİKLE bitmiş () — ayrıntı: "},
      {"nothing left behind", std::nullopt, std::nullopt, false, {}, std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case, so that a pending file left by one case is not read as an
    // older crash by the next.
    test::TempDir dir;
    capture_.clear();
    if (c.marker) dir.write("orvek-crash-marker", *c.marker);
    if (c.pending) dir.write("orvek-crash-pending", *c.pending);
    SessionMarkers m(process_, files_, "1.0.23", [&] { return dir.path(); });
    const PreviousSession result = m.check_previous_session();
    EXPECT_EQ(result.panicked, c.panicked);
    EXPECT_EQ(m.previous_session_panicked(), c.panicked);
    EXPECT_EQ(result.error_codes, c.codes);
    EXPECT_EQ(result.delivery_code, c.delivery);
    // The marker has to be gone whatever happened to its contents, or the next start would count
    // the same crash again.
    EXPECT_FALSE(std::filesystem::exists(dir / "orvek-crash-marker"));
    if (c.pending_after) {
      // Compared byte for byte: the pending file keeps the newline or spaces of its source,
      // although the log line shows the text trimmed.
      EXPECT_EQ(dir.read("orvek-crash-pending"), *c.pending_after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "orvek-crash-pending"));
    }
    if (c.logged) {
      EXPECT_EQ(capture_.count(c.logged), 1u);
    } else {
      EXPECT_EQ(capture_.count("[CRASH]"), 0u);
    }
  }
}

TEST_F(SessionMarkersTest, FailedRenameCountsTheCrashOnceWithoutTracking) {
  temp_.write("orvek-crash-marker", "20|src/new.rs:2:1");
  // Writing a file below this name makes the name a folder, and a file cannot be renamed over a
  // folder. With no pending file to track the crash, the result has its error code but no delivery
  // code.
  temp_.write("orvek-crash-pending/inside", "a folder where the pending file should be");
  const PreviousSession result = markers()->check_previous_session();
  EXPECT_TRUE(result.panicked);
  EXPECT_EQ(result.error_codes, Codes{"panic:new.rs:2"});
  EXPECT_EQ(result.delivery_code, std::nullopt);
  EXPECT_FALSE(exists("orvek-crash-marker")) << "deleted so that it is not counted again";
}

TEST_F(SessionMarkersTest, DeliveryRemovesThePendingFileOnlyWhileItHoldsThatCrash) {
  temp_.write("orvek-crash-marker", "17|src/a/b.rs:120:5");
  auto m = markers();
  (void)m->check_previous_session();
  m->on_crash_event_delivered();
  EXPECT_FALSE(exists("orvek-crash-pending"));
  EXPECT_EQ(capture_.count("[CRASH] panik olayı teslim edildi — bekleyen işaretçi silindi"), 1u);

  // The same text as the crash just delivered, so only the object's own memory of having finished
  // with it can keep this file in place.
  temp_.write("orvek-crash-pending", "17|src/a/b.rs:120:5");
  m->on_crash_event_delivered();  // already taken: nothing more happens
  EXPECT_TRUE(exists("orvek-crash-pending"));

  std::filesystem::remove(temp_ / "orvek-crash-pending");
  temp_.write("orvek-crash-marker", "17|src/a/b.rs:120:5");
  // A second object stands for the next run, since the first has already used up its delivery.
  auto next = markers();
  (void)next->check_previous_session();
  // Replaces the pending text after the check, as a crash in another run could. The file no longer
  // matches the crash this object remembers, so delivery must leave it.
  temp_.write("orvek-crash-pending", "99|src/newer.rs:1:1");
  next->on_crash_event_delivered();
  EXPECT_EQ(temp_.read("orvek-crash-pending"), "99|src/newer.rs:1:1") << "a newer crash still waits";
}

TEST_F(SessionMarkersTest, SessionMarkerOfThePreviousRun) {
  // The fake's own pid is 4000, as the markers written below show. Pid 4999 is in neither entry
  // and counts as gone, while 5002 is alive but runs another program.
  process_.running = {{5001, "/opt/Orvek/ORVEK"}, {5002, "/usr/bin/sleep"}};
  struct Case {
    const char* name;
    std::string marker;
    std::optional<std::string> crash;
    bool live_owner;
    Codes codes;
    const char* logged;
  };
  // An unclean end is reported only for a marker of the same version, with no live owner and no
  // panic. Each row that differs in one of these gives no prev_session_unclean code. The "+5001"
  // row also shows that a leading plus sign is accepted in the pid.
  const Case cases[] = {
      {"same version, owner gone", "1.0.23|1700|4999", std::nullopt, false, {"prev_session_unclean"},
       "[SESSION] önceki oturum temiz kapanmadı (işaretçi '1.0.23|1700|4999') — prev_session_unclean"},
      {"pid reused by another program", "1.0.23|1700|5002", std::nullopt, false, {"prev_session_unclean"},
       "temiz kapanmadı"},
      {"own pid is never a live owner", "1.0.23|1700|4000", std::nullopt, false, {"prev_session_unclean"},
       "temiz kapanmadı"},
      {"another version", "1.0.22|1700|4999", std::nullopt, false, {},
       "[SESSION] önceki işaretçi sayılmadı ('1.0.22|1700|4999'; panik=false canlı-sahip=false sürüm=1.0.23)"},
      {"no version", "|1700|4999", std::nullopt, false, {}, "panik=false canlı-sahip=false"},
      {"a panic is not also unclean", "1.0.23|1700|4999", "9|a.cpp:1:1", false, {"panic:a.cpp:1"},
       "panik=true canlı-sahip=false sürüm=1.0.23"},
      {"running copy of the program", "1.0.23|1700|+5001", std::nullopt, true, {},
       "[SESSION] başka bir ORVEK süreci çalışıyor — işaretçi onun, dokunulmadı"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    capture_.clear();
    dir.write("orvek-session-open", c.marker);
    if (c.crash) dir.write("orvek-crash-marker", *c.crash);
    SessionMarkers m(process_, files_, "1.0.23", [&] { return dir.path(); });
    const PreviousSession result = m.check_previous_session();
    EXPECT_EQ(result.live_owner, c.live_owner);
    EXPECT_EQ(result.error_codes, c.codes);
    EXPECT_EQ(capture_.count(c.logged), 1u);
    if (c.live_owner) {
      EXPECT_EQ(dir.read("orvek-session-open"), c.marker) << "the owner's marker is left alone";
      EXPECT_FALSE(result.marker_written);
      // The marker belongs to the running copy, so this object has written none and its exit must
      // not delete the other one's file.
      EXPECT_FALSE(m.remove_session_marker());
      EXPECT_TRUE(std::filesystem::exists(dir / "orvek-session-open"));
    } else {
      // This run's marker replaces the old one: version, wall clock in milliseconds, own pid. The
      // comparison relies on the test clock standing still between the write and this line.
      EXPECT_EQ(dir.read("orvek-session-open"), "1.0.23|" + std::to_string(core::wall_clock_ms()) + "|4000");
      EXPECT_TRUE(result.marker_written);
    }
  }
}

TEST_F(SessionMarkersTest, LongMarkerTextIsCutOnACharacterBoundary) {
  // 79 bytes, then "ş" (2 bytes) straddling byte 80.
  const std::string marker = "1.0.22|" + std::string(72, '7') + "\xC5\x9F" + "tail";
  temp_.write("orvek-session-open", marker);
  (void)markers()->check_previous_session();
  // The closing quote straight after the 79 bytes shows that neither half of the letter nor the
  // tail got through.
  EXPECT_EQ(capture_.count("('" + marker.substr(0, 79) + "';"), 1u);
}

TEST_F(SessionMarkersTest, MarkerIsWrittenAtStartAndRemovedOnceAtExit) {
  auto m = markers();
  const PreviousSession result = m->check_previous_session();
  EXPECT_TRUE(result.marker_written);
  EXPECT_TRUE(result.error_codes.empty());
  EXPECT_TRUE(capture_.lines().empty()) << "a first start logs nothing";
  EXPECT_TRUE(exists("orvek-session-open"));
  EXPECT_TRUE(m->remove_session_marker());
  EXPECT_FALSE(exists("orvek-session-open"));
  // The first removal ended this object's claim on the marker, so a repeated call at exit reports
  // false.
  EXPECT_FALSE(m->remove_session_marker());
}

TEST_F(SessionMarkersTest, FailedMarkerWriteKeepsTheOldFileWholeAndLeavesNoTemporary) {
  temp_.write("orvek-session-open", "1.0.22|1|2");
  files_.fail_writes = true;
  auto m = markers();
  EXPECT_FALSE(m->write_session_marker(temp_ / "orvek-session-open"));
  EXPECT_EQ(temp_.read("orvek-session-open"), "1.0.22|1|2");
  // Listing the whole folder finds a leftover temporary file whatever its name is.
  EXPECT_EQ(test::list_names(temp_.path()), std::vector<std::string>{"orvek-session-open"});
  EXPECT_EQ(capture_.count("[SESSION] oturum işaretçisi yazılamadı: write_failed"), 1u);
  EXPECT_FALSE(m->session_marker_written());
  // The file on disk was not written by this object, so a failed write also means that exit leaves
  // it alone.
  EXPECT_FALSE(m->remove_session_marker());
  EXPECT_TRUE(exists("orvek-session-open"));
}

TEST_F(SessionMarkersTest, UpdateStampIsWrittenWholeOrReported) {
  write_update_stamp(files_, temp_ / "update-started.txt", "1.0.22", 1'700'000'000'000);
  EXPECT_EQ(temp_.read("update-started.txt"), "1.0.22|1700000000000");
  files_.fail_opens = true;
  write_update_stamp(files_, temp_ / "update-started.txt", "1.0.23", 5);
  // The failed second stamp leaves the first one complete, not emptied or half replaced.
  EXPECT_EQ(temp_.read("update-started.txt"), "1.0.22|1700000000000");
  EXPECT_EQ(capture_.count("[UPDATER] güncelleme damgası yazılamadı: open_failed"), 1u);
}

TEST(SessionMarkerParseTest, FieldsOfAMarker) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
    std::optional<std::uint32_t> pid;
  };
  // Fields are trimmed, the middle one is not checked and extra ones are ignored. A pid that is
  // negative or above 4294967295, the largest 32-bit value, is dropped without losing the version,
  // and an empty version does not lose the pid.
  const Case cases[] = {
      {"1.0.23|1700|4242", "1.0.23", 4242},
      {"  1.0.23 | x |  +17 \n", "1.0.23", 17},
      {"1.0.23|1700|4242|extra", "1.0.23", 4242},
      {"1.0.23|1700", "1.0.23", std::nullopt},
      {"1.0.23|1700|-3", "1.0.23", std::nullopt},
      {"1.0.23|1700|99999999999", "1.0.23", std::nullopt},
      {"|1|2", std::nullopt, 2},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SessionMarkerFields fields = parse_session_marker(c.text);
    EXPECT_EQ(fields.version, c.version);
    EXPECT_EQ(fields.pid, c.pid);
  }
  // Both kinds of slash separate folders on every platform, and a path that ends in one has no
  // file name.
  EXPECT_EQ(exe_file_name_lower("C:\\Program Files\\Orvek\\ORVEK.EXE"), "orvek.exe");
  EXPECT_EQ(exe_file_name_lower("/usr/lib/orvek/Orvek"), "orvek");
  EXPECT_EQ(exe_file_name_lower("/usr/lib/orvek/"), "");
}

}  // namespace
}  // namespace orvek::app
