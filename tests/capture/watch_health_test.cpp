/*
 * Drives WatchHealth through whole ticks with a fake clock, fake sensors and recording sinks, and
 * checks the texts and events that come out. A test resets the health state, runs ticks that feed
 * the shared counters, and then either waits for the minute's snapshot or ends the loop with
 * finish_watch_loop. A snapshot writes two lines and sends one event, which is why the tests count
 * both. The generation number decides whether an ending loop may still report and restore the
 * priority.
 */
#include "capture/watch_health.h"

#include <gtest/gtest.h>

#include "capture/cpu_sensor_fixture.h"
#include "core/log_backend.h"

namespace orvek::capture {
namespace {

using std::chrono::milliseconds;

constexpr platform::WindowId kMainWindow = 10;

// The arguments of one event sink call, comparable as a whole.
struct HealthEvent {
  std::uint32_t processed, skipped, round;
  std::string summary;
  friend bool operator==(const HealthEvent&, const HealthEvent&) = default;
};

class WatchHealthTest : public test::CpuSensorFixture {
 protected:
  WatchHealthTest() {
    // The counters belong to the process, so what another test left would show up in the figures;
    // the destructor clears them again for the next test.
    HealthCounters::instance().reset_for_test();
    // 1 << 20 bytes shows up as ws=1MB and 2 << 20 as peak=2MB in the heartbeat.
    sensors_.memory = platform::ProcessMemory{1u << 20, 2u << 20, 0};
    windows_.windows[kMainWindow] = {true, true, false, 1};
    windows_.foreground = kMainWindow;
    sampler_.set_main_window(kMainWindow);
  }
  ~WatchHealthTest() override { HealthCounters::instance().reset_for_test(); }

  // The callbacks read the fixture's fields when they are called, so a test can change a field
  // after health_ was built. The take_ callbacks hand the value over and leave an empty one
  // behind; a test that needs it again has to set it again.
  HealthSources sources() {
    HealthSources s;
    s.take_capture_latency = [this] { return std::exchange(latency_, CaptureLatencyTake{}); };
    s.lost_log_writes = [] { return std::uint64_t{3}; };
    s.ocr_language_class = [this] { return live_ocr_class_; };
    s.round_counter = [] { return std::uint32_t{4}; };
    s.committed_score = [] { return std::string("7-5"); };
    s.take_last_stop = [this] { return std::exchange(last_stop_, std::nullopt); };
    s.card_hosts = [this] { return hosts_; };
    s.watch_generation = [this] { return generation_; };
    s.sys_sensor_enabled = [this] { return sensor_on_; };
    return s;
  }
  // Keeps lines and events in order of arrival, so lines_[2] is the first line of the second
  // snapshot.
  HealthSinks sinks() {
    return {[this](std::string_view line) { lines_.emplace_back(line); },
            [this](std::uint32_t p, std::uint32_t s, std::uint32_t r, std::string summary) {
              events_.push_back({p, s, r, std::move(summary)});
            }};
  }

  /// One tick of `ms`; every second tick reads text for 2 ms.
  void tick(std::int64_t ms = 1'000) {
    (void)health_.begin_tick(0);
    // Set on each tick because taking the counters clears the path along with them.
    HealthCounters::instance().set_capture_path(CapturePath::wgc);
    ++ticks_run_;
    TickAccounting accounting;
    // Counting starts at 1, so even ticks read text: 61 ticks make 30 processed and 31 skipped.
    accounting.made_ocr_call = ticks_run_ % 2 == 0;
    if (accounting.made_ocr_call) accounting.ocr[0] = {1, 2'000};
    // The reported tick time comes from this value and not from the clock, hence tick_ms=100/100
    // although the clock moves by a second.
    accounting.wall_ms = 100;
    // The clock has to move before end_tick, so that the tick takes time as WatchHealth sees it.
    clock_->advance(milliseconds(ms));
    health_.end_tick(accounting);
  }

  CpuSensor cpu_{sensors_, processes_, children_, registry_, {100, false}};
  WindowSensor window_;
  test::FakeWindowStates windows_;
  test::FakeDisplaySensors displays_;
  WindowStateSampler sampler_{window_, windows_, displays_};

  // Shown as wgc_age_ms=12/40 n=57: the last value comes first, and the frame count stands at the
  // end.
  CaptureLatencyTake latency_{57, 40, 12};
  std::string live_ocr_class_ = "en";
  std::optional<LastStopRecord> last_stop_;
  CardHostState hosts_;
  std::uint64_t generation_ = 1;
  bool sensor_on_ = false;
  int ticks_run_ = 0;
  std::vector<std::string> lines_;
  std::vector<HealthEvent> events_;

  // Declared last: it holds on to the members above, so it has to be built after them and
  // destroyed before them.
  WatchHealth health_{sensors_, cpu_, window_, sampler_, sources(), sinks()};
};

TEST_F(WatchHealthTest, PeriodicSnapshotOnceAMinute) {
  health_.reset_watch_health();
  EXPECT_EQ(latency_.frames, 0u) << "a watch start drops the figures of the time before it";
  // The reset has just emptied the record, so it is filled again for the snapshot.
  latency_ = {57, 40, 12};
  for (int i = 0; i < 60; ++i) tick();
  EXPECT_TRUE(lines_.empty()) << "59 999 ms is not yet a minute";
  tick();
  ASSERT_EQ(lines_.size(), 2u);
  // 30 text reads of 2'000 microseconds add up to skor:30/60ms. The summary's second word is an
  // \"o\" followed by the OCR class, here \"en\", and lost_log_writes supplies log_kayip=3.
  EXPECT_EQ(lines_[0],
            "[HEARTBEAT] tick=61 islenen=30 atlanan=31 log_kayip=3 | wgc oen b0/0 s0+0/p0/a0 p0 7-5 x0/0/0/0 "
            "t0/0/0+0 ws=1MB peak=2MB priv=0MB wgc_age_ms=12/40 n=57 tick_ms=100/100 n=60 "
            "ocr_sinif=skor:30/60ms,banner:0/0ms,konum:0/0ms,izleyici:0/0ms,macsonu:0/0ms,diger:0/0ms sys=kapali");
  EXPECT_EQ(lines_[1],
            "[WV2] orvek-webview toplam=- | pencere=odak:60s sayfa=?:60s ekran=?:60s kart_teslim=0 kart_host=yok "
            "yedek_overlay=gizli");
  ASSERT_EQ(events_.size(), 1u);
  // The event carries the same summary as the heartbeat, from the capture path to the t figures,
  // without the memory and timing part; the round is the live counter's 4.
  EXPECT_EQ(events_[0], (HealthEvent{30, 31, 4, "wgc oen b0/0 s0+0/p0/a0 p0 7-5 x0/0/0/0 t0/0/0+0"}));

  for (int i = 0; i < 59; ++i) tick();
  EXPECT_EQ(events_.size(), 1u) << "the next one is a minute after the last";
  tick();
  ASSERT_EQ(events_.size(), 2u);
  // Only the ticks since the first snapshot count, so taking it zeroed the counters.
  EXPECT_EQ(events_[1].processed + events_[1].skipped, 60u);
  EXPECT_NE(lines_[2].find(" wgc_age_ms=- "), std::string::npos) << "no frames since the last snapshot";
}

TEST_F(WatchHealthTest, AWatchStoppedInItsFirstMinuteSendsOnePartialSnapshot) {
  health_.reset_watch_health();
  health_.start_watch_loop("tr");
  for (int i = 0; i < 5; ++i) tick();
  // The summary below still says \"otr\": the class given to start_watch_loop is kept, and the
  // live one is not asked.
  live_ocr_class_ = "no";  // the engine is already gone at the end
  // The record beats the live round 4 and score 7-5, and its score loses the spaces: \"3 - 4\"
  // becomes \"3-4\".
  last_stop_ = LastStopRecord{9, "3 - 4"};
  log::LogCapture capture;
  health_.finish_watch_loop(generation_);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], (HealthEvent{2, 3, 9, "wgc otr b0/0 s0+0/p0/a0 p0 3-4 x0/0/0/0 t0/0/0+0 partial"}));
  EXPECT_TRUE(lines_[0].starts_with("[HEARTBEAT] tick=5 islenen=2 atlanan=3 "));
  EXPECT_FALSE(last_stop_.has_value()) << "the record was taken";
  EXPECT_TRUE(capture.contains("[PRIORITY] izleme bitti — süreç önceliği zaten NORMAL (düşürülmemişti)"));
}

TEST_F(WatchHealthTest, FinalSnapshotRightAfterAPeriodicOneWritesNothing) {
  health_.reset_watch_health();
  for (int i = 0; i < 61; ++i) tick();
  ASSERT_EQ(events_.size(), 1u);
  // The minute's snapshot took the counts and no tick followed, so there is nothing left to
  // report.
  health_.finish_watch_loop(generation_);
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(WatchHealthTest, AReplacedWatchLeavesSnapshotAndPriorityToTheNewOne) {
  health_.reset_watch_health();
  tick();
  // Another watch has taken over while loop 1 is still ending. One tick is waiting to be reported,
  // yet the old loop must neither send it nor touch the priority the new loop relies on.
  generation_ = 2;
  log::LogCapture capture;
  health_.finish_watch_loop(1);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(sensors_.restores, 0);
  EXPECT_TRUE(capture.contains(
      "[PRIORITY] eski oturum çıkışı (gen=1) — yeni oturum aktif (gen=2), sınıf korunuyor"));
  health_.restore_process_priority(0);
  EXPECT_EQ(sensors_.restores, 0) << "generation 0 never owns the priority";
}

TEST_F(WatchHealthTest, PriorityRestoreLogsWhatHappened) {
  struct Case {
    Result<platform::PriorityRestore> outcome;
    const char* line;
  };
  const Case cases[] = {
      {platform::PriorityRestore::restored, "[PRIORITY] izleme bitti — süreç önceliği NORMAL'e döndürüldü (kurtarma yolu)"},
      {platform::PriorityRestore::unchanged, "[PRIORITY] izleme bitti — süreç önceliği zaten NORMAL (düşürülmemişti)"},
      {fail("priority_failed", "Permission denied"),
       "[PRIORITY] izleme bitti — süreç önceliği NORMAL'e döndürülemedi (priority_failed: Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    sensors_.restore = c.outcome;
    // A fresh capture for each case, so a line logged by an earlier case cannot satisfy the check.
    log::LogCapture capture;
    health_.restore_process_priority(generation_);
    EXPECT_TRUE(capture.contains(c.line));
  }
}

TEST_F(WatchHealthTest, WatchLoopStartLowersTheThreadOnly) {
  log::LogCapture capture;
  health_.start_watch_loop("en");
  // The fake refuses to lower the process with priority_unsupported, and that one failure stays
  // out of the log.
  EXPECT_EQ(sensors_.thread_lowered, 1);
  EXPECT_FALSE(capture.contains("[PRIORITY]")) << "an unsupported process lowering is expected";
  // A thread that cannot be lowered is logged with code and detail, and the start goes on without
  // an error to the caller.
  sensors_.lower_thread = fail("priority_failed", "EPERM");
  health_.start_watch_loop("en");
  EXPECT_TRUE(capture.contains("[PRIORITY] izleme thread'i düşük önceliğe alınamadı (priority_failed: EPERM)"));
}

TEST_F(WatchHealthTest, WithTheSensorOnTheHeartbeatCarriesCpuFigures) {
  sensor_on_ = true;
  log::LogCapture capture;
  health_.reset_watch_health();
  // The list of fields is logged at the reset, once, and not with each heartbeat.
  EXPECT_EQ(capture.count("[SYS-SENSOR] alanlar:"), 1u);
  for (int i = 0; i < 61; ++i) tick();
  ASSERT_EQ(lines_.size(), 2u);
  // The CPU figures stand directly after the OCR classes, in the place where sys=kapali stands
  // when the sensor is off.
  EXPECT_NE(lines_[0].find("diger:0/0ms sys_cpu="), std::string::npos) << lines_[0];
  EXPECT_EQ(lines_[0].find("sys=kapali"), std::string::npos);
  EXPECT_NE(lines_[0].find(" bulma=0.00 "), std::string::npos) << "no process CPU inside the ticks";
  EXPECT_TRUE(lines_[1].starts_with("[WV2] orvek-webview toplam=- | "));
}

TEST_F(WatchHealthTest, ResetDropsWhatAnOldLoopLeftAndSaysSo) {
  health_.reset_watch_health();
  tick();
  tick();
  tick();
  log::LogCapture capture;
  health_.reset_watch_health();
  // Three ticks were waiting, and only the second had read text, hence tick=3 and islenen=1.
  EXPECT_TRUE(capture.contains("[HEARTBEAT] önceki oturumun gönderilmemiş nabız kuyruğu sıfırlandı (tick=3 "
                               "islenen=1) — eski thread döngüden çıkmadan yeni oturum başladı"));
  health_.finish_watch_loop(generation_);
  EXPECT_TRUE(events_.empty()) << "the counters were zeroed";
  // The captured text still holds the first message, so it must go before the check that a reset
  // with nothing pending stays silent.
  capture.clear();
  health_.reset_watch_health();
  EXPECT_FALSE(capture.contains("önceki oturumun"));
}

TEST_F(WatchHealthTest, FinalSnapshotOfADamagedOcrClassSlotSaysNo) {
  health_.reset_watch_health();
  health_.start_watch_loop("en");
  // Has to come after start_watch_loop, which stores the class. The live class is still \"en\", so
  // the \"no\" in the summary shows that a damaged slot does not fall back to it.
  health_.poison_ocr_class_for_test();
  tick();
  health_.finish_watch_loop(generation_);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_TRUE(events_[0].summary.starts_with("wgc ono ")) << events_[0].summary;
  EXPECT_EQ(events_[0].round, 4u) << "without a last-stop record the live round counts";
}

TEST_F(WatchHealthTest, CardHostTexts) {
  struct Case {
    CardHostState hosts;
    const char* text;
  };
  // Without a host the second flag has no effect: {false, true, false} reads yok. With a host it
  // chooses between gorunur and gizli, and the third flag does the same for the overlay.
  const Case cases[] = {
      {{false, true, false}, "kart_host=yok yedek_overlay=gizli"},
      {{true, true, false}, "kart_host=gorunur yedek_overlay=gizli"},
      {{true, false, true}, "kart_host=gizli yedek_overlay=gorunur"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    hosts_ = c.hosts;
    // Two lines are added by each snapshot, so the ones from the previous case have to go for the
    // count to hold.
    lines_.clear();
    tick();
    health_.build_health_snapshot(1, false);
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_TRUE(lines_[1].ends_with(c.text)) << lines_[1];
  }
}

TEST_F(WatchHealthTest, EndOfTickAccountingSaturatesOcrTotals) {
  OcrClassTotals& totals = health_.ocr_totals();
  OcrClassStats big{};
  // Adding this twice would wrap the count to 4294967292. It stops at 4294967295 instead, and the
  // time at 18446744073709551615 microseconds, printed as 18446744073709551 ms.
  big[5] = {UINT32_MAX - 1, UINT64_MAX - 10};
  totals.accumulate_health_stats(big);
  totals.accumulate_health_stats(big);
  EXPECT_TRUE(totals.take_health_stats().ends_with(",diger:4294967295/18446744073709551ms"));
  EXPECT_TRUE(totals.take_health_stats().ends_with(",diger:0/0ms")) << "a take zeroes the totals";
  totals.accumulate_health_stats(big);
  totals.poison_for_test();
  // Damaged totals swallow what is added to them: the take gives zeros for all six classes, and
  // neither the figures from before nor those from after the damage appear.
  totals.accumulate_health_stats(big);
  EXPECT_EQ(totals.take_health_stats(),
            " ocr_sinif=skor:0/0ms,banner:0/0ms,konum:0/0ms,izleyici:0/0ms,macsonu:0/0ms,diger:0/0ms");
}

}  // namespace
}  // namespace orvek::capture
