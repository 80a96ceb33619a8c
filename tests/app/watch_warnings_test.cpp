/*
 * Tests how warnings raised during a watch reach the pages, the widget bridge, telemetry and the
 * log. A raise looks up the text for a code, emits a status update at most once a minute and a
 * toast once per watch. Two memories drive this: which codes are announced now and which have
 * already warned in this watch. Fakes record the emits and slot writes, and a test clock moves
 * time by hand. Separate tests cover the warning texts themselves, the aspect-ratio line and the
 * end-of-watch message.
 */
#include "app/watch_warnings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/watch_warning_texts.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "error_code_counts.h"
#include "neighbour_fakes.h"
#include "services/telemetry_queue.h"

namespace orvek::app {
namespace {

using namespace std::chrono_literals;
using testing::counted_error_codes;
using testing::FakeNeighbourSet;

class WatchWarningsTest : public ::testing::Test {
 protected:
  // The warning lists, app state and telemetry outlive a single test, so they are cleared both
  // before and after it.
  WatchWarningsTest() { reset(); }
  ~WatchWarningsTest() override { reset(); }
  static void reset() {
    watch_warnings().reset_for_test();
    app_state().reset_for_test();
    services::reset_telemetry_for_test();
  }

  // Returns the payloads of one event in the order they were emitted, and also checks that each
  // went to every window. A test that reads payloads therefore checks the target too.
  std::vector<core::Json> payloads(std::string_view event) const {
    std::vector<core::Json> out;
    for (const auto& e : fakes.app.events_named(event)) {
      EXPECT_EQ(e.window, "*") << event << " goes to every window";
      out.push_back(e.payload);
    }
    return out;
  }
  std::size_t bridge_writes() const { return fakes.display.slot_writes().size(); }
  // Goes through warn_by_code, so the text lookup and the UI language are part of what is tested.
  void raise(std::string_view code, Severity severity) { warn_by_code(fakes.app, fakes.display, code, severity); }

  // Stands still unless a test advances it, so the one-minute limit can be checked exactly and
  // without waiting.
  core::ScopedTestClock clock;
  FakeNeighbourSet fakes;
  log::LogCapture logs;
};

TEST_F(WatchWarningsTest, RaisedEveryTickForThreeMinutesAnnouncesOncePerMinuteAndToastsOnce) {
  std::vector<int> announced_at_s;
  // Raises once a second from 0 to 180 inclusive, 181 times in all.
  for (int second = 0; second <= 180; ++second) {
    const std::size_t before = payloads("status-update").size();
    raise("capture_failed", Severity::error);
    if (payloads("status-update").size() > before) announced_at_s.push_back(second);
    clock->advance(1s);
  }
  // The minute is inclusive: second 59 is still silent and second 60 announces again. That gives
  // four announcements from 181 raises.
  EXPECT_EQ(announced_at_s, (std::vector<int>{0, 60, 120, 180}));
  EXPECT_EQ(payloads("error-toast").size(), 1u);
  EXPECT_EQ(bridge_writes(), 1u);
  // The count follows the toast, not the status, so four announcements still count once.
  EXPECT_EQ(counted_error_codes(), (std::vector<std::string>{"warn_capture_failed"}));
  EXPECT_EQ(logs.count("[WATCH-WARN] capture_failed (error) — kullanici uyarildi (oturumda ilk)"), 1u);
}

TEST_F(WatchWarningsTest, EachCodeReachesItsChannels) {
  struct Case {
    const char* code;
    Severity severity;
    // The expected telemetry code, or nullopt when nothing may be counted. The prefix is info_ or
    // warn_ and doesn't simply follow the severity, as the first row shows.
    std::optional<std::string> counted;
    bool bridge;
  };
  const Case cases[] = {
      // Counted as informational although its severity is "warning", and no bridge copy.
      {"fse_exclusive", Severity::warning, "info_fse_exclusive", false},
      {"dcomp_unavailable", Severity::info, "info_dcomp_unavailable", true},
      {"bridge_unavailable", Severity::warning, "warn_bridge_unavailable", true},
      {"capture_blocked", Severity::error, "warn_capture_blocked", true},
      {"fso_disabled", Severity::warning, "warn_fso_disabled", true},
      // The watch loop counts this failure itself.
      {"ocr_unavailable", Severity::error, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    reset();
    // A new set for each row keeps the emits of earlier codes out of the size checks; the reset
    // above lets each code warn as if for the first time.
    FakeNeighbourSet set;
    const WarningText text = *watch_warning_text(c.code, false);
    // Calls the emitting function directly with the looked-up text, so the payloads can be
    // compared with the same title and message.
    emit_watch_warning(set.app, set.display, c.code, c.severity, text.title, text.message);

    const auto statuses = set.app.events_named("status-update");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].payload, (core::Json{{"status", "warning"},
                                               {"code", c.code},
                                               {"severity", severity_name(c.severity)},
                                               {"message", text.message}}));
    const auto toasts = set.app.events_named("error-toast");
    ASSERT_EQ(toasts.size(), 1u);
    // The toast carries the message without its leading symbol, while the status above keeps it.
    // retry_after is present as null, so dropping the key would fail the comparison.
    const core::Json expected_toast = {{"code", c.code},
                                       {"title", text.title},
                                       {"message", without_leading_symbols(text.message)},
                                       {"severity", severity_name(c.severity)},
                                       {"retry_after", nullptr}};
    EXPECT_EQ(toasts[0].payload, expected_toast);

    const auto slots = set.display.slot_writes();
    // Must stop the test on a mismatch, because the next lines index the first slot.
    ASSERT_EQ(slots.size(), c.bridge ? 1u : 0u);
    if (c.bridge) {
      EXPECT_EQ(slots[0].first, BridgeSlot::toast);
      // The bridge receives the toast as JSON text. Parsing it before comparing keeps the test
      // independent of key order and spacing.
      EXPECT_EQ(core::parse_json(slots[0].second).value(), expected_toast);
    }
    EXPECT_EQ(counted_error_codes(), c.counted ? std::vector<std::string>{*c.counted} : std::vector<std::string>{});
  }
}

TEST_F(WatchWarningsTest, ToastMessageLosesItsLeadingSymbolsAndTheStatusKeepsThem) {
  struct Case {
    const char* text;
    const char* stripped;
  };
  // Blanks, symbols and stray selectors are removed from the front, even when repeated, until
  // other text begins. A symbol at the end stays, and a text made of symbols alone becomes empty.
  const Case cases[] = {
      {"⚠️ Ekran yakalanamıyor.", "Ekran yakalanamıyor."},
      {"ℹ️ About the border", "About the border"},
      {"  ⚠ ⚠️  twice", "twice"},
      {"\xEF\xB8\x8F lone selector", "lone selector"},
      {"no symbol ⚠️", "no symbol ⚠️"},
      {"⚠️", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_leading_symbols(c.text), c.stripped);
  }

  app_state().ui_english = true;
  raise("black_frame", Severity::error);
  EXPECT_EQ(payloads("status-update").at(0)["message"],
            "⚠️ Screen capture failed. Restart the game or run ORVEK as administrator.");
  EXPECT_EQ(payloads("error-toast").at(0)["message"],
            "Screen capture failed. Restart the game or run ORVEK as administrator.");
}

// The clear is sent even if nothing was raised, so a page still showing an old warning can drop
// it. It produces no toast.
TEST_F(WatchWarningsTest, ClearOfANeverRaisedCodeStillTellsThePages) {
  clear_watch_warning(fakes.app, "black_frame");
  const core::Json cleared = {{"status", "warning_clear"}, {"code", "black_frame"}};
  EXPECT_EQ(payloads("status-update"), std::vector<core::Json>{cleared});
  EXPECT_TRUE(logs.contains("[WATCH-WARN] black_frame toparlandi — serit kaldiriliyor"));
  EXPECT_TRUE(payloads("error-toast").empty());
}

// A clear forgets only that the code is announced. That it has already warned is kept until
// start_watch, so a problem that comes and goes can't produce a new toast each time.
TEST_F(WatchWarningsTest, AfterAClearTheStatusReturnsAtOnceButTheToastWaitsForTheNextWatch) {
  raise("capture_blocked", Severity::error);
  clock->advance(5s);
  raise("capture_blocked", Severity::error);
  EXPECT_EQ(payloads("status-update").size(), 1u) << "within the minute";

  clear_watch_warning(fakes.app, "capture_blocked");
  EXPECT_FALSE(watch_warnings().is_announced("capture_blocked"));
  EXPECT_TRUE(watch_warnings().was_warned("capture_blocked"));
  // Still at second 5, inside the first minute. The status goes out again because of the clear,
  // not because time has passed.
  raise("capture_blocked", Severity::error);
  const auto statuses = payloads("status-update");
  // Warning, clear, warning: the raise at second 5 added nothing.
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[1]["status"], "warning_clear");
  EXPECT_EQ(statuses[2]["status"], "warning");
  EXPECT_EQ(payloads("error-toast").size(), 1u);
  EXPECT_EQ(bridge_writes(), 1u);

  // A new watch announces everything afresh.
  watch_warnings().start_watch();
  raise("capture_blocked", Severity::error);
  EXPECT_EQ(payloads("status-update").size(), 4u);
  EXPECT_EQ(payloads("error-toast").size(), 2u);
  EXPECT_EQ(counted_error_codes(), (std::vector<std::string>{"warn_capture_blocked", "warn_capture_blocked"}));
}

TEST_F(WatchWarningsTest, CodesAreAnnouncedIndependently) {
  raise("capture_failed", Severity::error);
  clock->advance(30s);
  raise("black_frame", Severity::error);
  clock->advance(30s);
  // At second 60 capture_failed is a full minute old and is announced again, while black_frame,
  // first announced at second 30, stays silent. One shared timer would treat both alike.
  raise("capture_failed", Severity::error);
  raise("black_frame", Severity::error);
  std::vector<std::string> announced;
  for (const auto& p : payloads("status-update")) announced.push_back(p["code"]);
  EXPECT_EQ(announced, (std::vector<std::string>{"capture_failed", "black_frame", "capture_failed"}));
  EXPECT_EQ(payloads("error-toast").size(), 2u);
}

// A code without a text has nothing to show, so it must not reach any channel. It also stays out
// of both lists.
TEST_F(WatchWarningsTest, UnknownCodeOnlyLogsAnError) {
  raise("capture_stalled", Severity::error);
  EXPECT_TRUE(logs.contains("[WATCH-WARN] bilinmeyen uyari kodu 'capture_stalled' — yayin yok"));
  EXPECT_TRUE(fakes.app.events().empty());
  EXPECT_EQ(bridge_writes(), 0u);
  EXPECT_TRUE(counted_error_codes().empty());
  EXPECT_FALSE(watch_warnings().is_announced("capture_stalled"));
  EXPECT_FALSE(watch_warnings().was_warned("capture_stalled"));
}

TEST_F(WatchWarningsTest, RaisedByCodeInTheUiLanguage) {
  raise("bridge_unavailable", Severity::warning);
  EXPECT_EQ(payloads("error-toast").at(0)["title"], "Game Bar widget'ı veri alamıyor");

  // Needed for a second toast of the same code; without it, at(1) below would have no entry.
  watch_warnings().start_watch();
  // The language is read when the warning is raised, so a change applies from the next one on.
  app_state().ui_english = true;
  raise("bridge_unavailable", Severity::warning);
  EXPECT_EQ(payloads("error-toast").at(1)["title"], "Game Bar widget can't get data");
}

TEST_F(WatchWarningsTest, EveryKnownCodeHasBothLanguagesWithTheirSymbol) {
  const char* codes[] = {"fse_exclusive", "fso_disabled",      "capture_failed",    "capture_blocked",
                         "black_frame",   "wgc_border_notice", "dcomp_unavailable", "bridge_unavailable",
                         "watch_panic",   "ocr_unavailable"};
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    const auto turkish = watch_warning_text(code, false);
    const auto english = watch_warning_text(code, true);
    ASSERT_TRUE(turkish && english);
    EXPECT_NE(turkish->title, english->title);
    EXPECT_NE(turkish->message, english->message);
    // These two texts begin with the information sign, the others with the warning sign. The sign
    // is a separate matter from counting: fse_exclusive is counted with info_ yet shows a warning
    // sign.
    const bool informational =
        std::string_view(code) == "wgc_border_notice" || std::string_view(code) == "dcomp_unavailable";
    for (const auto& text : {*turkish, *english}) {
      EXPECT_FALSE(text.title.empty());
      EXPECT_TRUE(text.message.starts_with(informational ? "ℹ️ " : "⚠️ ")) << text.message;
    }
  }
  // The general lookup must give the same text as the OCR function without a locale, so the two
  // can't drift apart.
  EXPECT_EQ(watch_warning_text("ocr_unavailable", true), ocr_engine_failure_text(true, std::nullopt));
  EXPECT_EQ(watch_warning_text("ocr_unavailable", false), ocr_engine_failure_text(false, std::nullopt));
  // The lookup is case-sensitive, and unknown or empty codes give no text.
  EXPECT_FALSE(watch_warning_text("FSE_EXCLUSIVE", false));
  EXPECT_FALSE(watch_warning_text("", true));
}

TEST_F(WatchWarningsTest, TurkishGameClientSelectsTheTurkishLanguageOptions) {
  struct Case {
    std::optional<std::string_view> locale;
    bool turkish_client;
  };
  // Surrounding blanks are trimmed and letter case is ignored, then the locale must begin with
  // "tr_". The underscore is required: "tr_" alone is enough, but "tr" and "tr-TR" are not.
  const Case cases[] = {
      {std::nullopt, false}, {"tr_TR", true}, {"TR_TR", true},  {" \tTr_tR\r\n", true}, {"tr_", true},
      {"tr", false},         {"TR", false},   {"tr-TR", false}, {"en_US", false},       {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale.value_or("(none)")));
    // The UI language and the game client's language are independent, so each locale is tried with
    // both.
    for (const bool english : {false, true}) {
      const WarningText text = ocr_engine_failure_text(english, c.locale);
      const WarningText fallback = *watch_warning_text("ocr_unavailable", english);
      EXPECT_EQ(text.title, fallback.title);
      // Equal messages are expected only when the client isn't Turkish. The title is the same
      // either way.
      EXPECT_EQ(text.message == fallback.message, !c.turkish_client);
      if (c.turkish_client) {
        // The settings path is given in the UI language even for a Turkish client, hence "Turkish"
        // in the English text.
        EXPECT_NE(text.message.find(english ? "→ Turkish →" : "→ Türkçe →"), std::string_view::npos) << text.message;
      }
    }
  }
  // Pins the whole Turkish message, since the loop above looks only for one step of the path.
  EXPECT_EQ(ocr_engine_failure_text(false, "tr_TR").message,
            "⚠️ Windows metin okuma (OCR) motoru başlatılamadı — ORVEK round ve skoru okuyamaz. Ayarlar → Zaman "
            "ve "
            "dil → Dil ve bölge → Türkçe → Dil seçenekleri'nden 'Optik karakter tanıma'yı yükle, sonra ORVEK'i "
            "yeniden başlat.");
}

TEST(AspectWarningTextTest, ProfileNoteAndScaleSuffix) {
  constexpr const char* kSquare = "16:9 — bölge tablosunun ölçüldüğü kolon";
  constexpr const char* kGateOn =
      "16:9 DIŞI — bölge tablosu yalnız 16:9'da ölçüldü; HP sinyali bu boyutta '100' okunana kadar kapalı "
      "(ORVEK_GEOM_GATE=0 kapatır)";
  constexpr const char* kGateOff =
      "16:9 DIŞI — bölge tablosu yalnız 16:9'da ölçüldü; HP kapısı KAPALI (ORVEK_GEOM_GATE=0 — kurtarma), HP "
      "okuması doğrulamasız kullanılıyor";
  constexpr const char* kScaleOn = "; OCR upscale 1080p eşdeğerine normalize (ORVEK_SCALE_NORMALIZE=0 kapatır)";
  constexpr const char* kScaleOff =
      "; OCR upscale normalizasyonu KAPALI (ORVEK_SCALE_NORMALIZE=0 — kurtarma), eski ölçek";
  struct Case {
    std::uint32_t width, height;
    bool gate, scale;
    std::string expected;
  };
  // The profile decides the first note: W16x9 gets kSquare whatever the gate, and the other
  // profiles get the gate text. The scale suffix depends on the height alone and appears above
  // 1080, so 1920x1080 has none and 1920x1081 has one. Profiles allow some tolerance: 1920x1081 is
  // still W16x9, and 2400x1080 (2.22) shares U21x9 with 3440x1440 (2.39). A zero width or height
  // gives Other.
  const Case cases[] = {
      {2560, 1440, true, true, std::string("[ASPECT] kare 2560x1440 profil=W16x9 — ") + kSquare + kScaleOn},
      {2560, 1440, false, false, std::string("[ASPECT] kare 2560x1440 profil=W16x9 — ") + kSquare + kScaleOff},
      {1920, 1080, true, true, std::string("[ASPECT] kare 1920x1080 profil=W16x9 — ") + kSquare},
      {1920, 1200, true, false, std::string("[ASPECT] kare 1920x1200 profil=W16x10 — ") + kGateOn + kScaleOff},
      {1920, 1200, false, true, std::string("[ASPECT] kare 1920x1200 profil=W16x10 — ") + kGateOff + kScaleOn},
      {1600, 1000, true, true, std::string("[ASPECT] kare 1600x1000 profil=W16x10 — ") + kGateOn},
      {1920, 1081, true, true, std::string("[ASPECT] kare 1920x1081 profil=W16x9 — ") + kSquare + kScaleOn},
      {3440, 1440, true, true, std::string("[ASPECT] kare 3440x1440 profil=U21x9 — ") + kGateOn + kScaleOn},
      {3440, 1440, false, false, std::string("[ASPECT] kare 3440x1440 profil=U21x9 — ") + kGateOff + kScaleOff},
      {1024, 768, true, true, std::string("[ASPECT] kare 1024x768 profil=S4x3 — ") + kGateOn},
      {1280, 1024, true, true, std::string("[ASPECT] kare 1280x1024 profil=Other — ") + kGateOn},
      {2400, 1080, true, true, std::string("[ASPECT] kare 2400x1080 profil=U21x9 — ") + kGateOn},
      {1920, 0, true, true, std::string("[ASPECT] kare 1920x0 profil=Other — ") + kGateOn},
      {0, 1440, false, true, std::string("[ASPECT] kare 0x1440 profil=Other — ") + kGateOff + kScaleOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(aspect_warning_text(c.width, c.height, c.gate, c.scale), c.expected);
  }
}

TEST_F(WatchWarningsTest, PublishWatchFinishedMarksTheGenerationStoppedFirst) {
  fakes.watch.gen = 3;
  publish_watch_finished(fakes.app, fakes.watch, "Maç bitti — analiz raporu hazırlanıyor", true);
  EXPECT_EQ(fakes.watch.stop_gen, 3u);
  // Both fakes write to one shared log, which makes the order visible. The generation must be
  // marked before the emit, so that whoever reacts to "finished" already finds it stopped.
  EXPECT_EQ(fakes.log.entries(), (std::vector<std::string>{"mark_generation_stopped", "emit:status-update"}));
  EXPECT_EQ(payloads("status-update").at(0), (core::Json{{"status", "finished"},
                                                         {"message", "Maç bitti — analiz raporu hazırlanıyor"},
                                                         {"reportPending", true}}));

  // Marking must not depend on the emit succeeding, so the new generation 4 is stopped even though
  // the message fails.
  fakes.app.fail_emit = true;
  fakes.watch.gen = 4;
  publish_watch_finished(fakes.app, fakes.watch, "", false);
  EXPECT_EQ(fakes.watch.stop_gen, 4u);
}

// The bridge write and the count don't wait for the page emits to succeed, and a failed emit isn't
// retried on the next raise.
TEST_F(WatchWarningsTest, FailedEmitsStillWriteTheBridgeAndSpendTheWarning) {
  fakes.app.fail_emit = true;
  raise("watch_panic", Severity::error);
  EXPECT_EQ(bridge_writes(), 1u);
  EXPECT_EQ(counted_error_codes(), (std::vector<std::string>{"warn_watch_panic"}));
  EXPECT_TRUE(watch_warnings().was_warned("watch_panic"));

  // Emits work again, but the clock hasn't moved: the status is still within its minute and the
  // toast is spent for this watch. Both lists of payloads therefore stay empty.
  fakes.app.fail_emit = false;
  raise("watch_panic", Severity::error);
  EXPECT_TRUE(payloads("error-toast").empty()) << "the failed toast counted as shown";
  EXPECT_TRUE(payloads("status-update").empty()) << "the failed status counted as announced";
}

// Emits reach back into the lists, as a page answering at once would through
// another command; a list lock held across an emit would hang here.
class ReentrantAppHandle final : public AppHandle {
 public:
  // Notes what both lists say about the code at the moment of each emit, one entry per emit. The
  // entries reveal whether a list was changed before or after the pages were told.
  Status emit_all(std::string_view, const core::Json& payload) override {
    const std::string code = payload.value("code", "");
    seen_announced.push_back(watch_warnings().is_announced(code));
    seen_warned.push_back(watch_warnings().was_warned(code));
    return {};
  }
  Status emit_to(std::string_view, std::string_view, const core::Json&) override { return {}; }
  Status minimise(std::string_view) override { return {}; }
  void exit(int) override {}

  std::vector<bool> seen_announced;
  std::vector<bool> seen_warned;
};

TEST_F(WatchWarningsTest, NoListIsLockedWhileEmitting) {
  ReentrantAppHandle app;
  // The code is marked as announced before the status goes out, and as warned between the status
  // and the toast. A raise that arrives during an emit therefore already finds the mark for that
  // emit.
  warn_by_code(app, fakes.display, "capture_failed", Severity::error);
  // Takes the code off the announced list before emitting the clear, so a warning raised in reply
  // is announced at once.
  clear_watch_warning(app, "capture_failed");
  // status (announced, not yet warned), toast (both), clear (neither announced, still warned).
  EXPECT_EQ(app.seen_announced, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(app.seen_warned, (std::vector<bool>{false, true, true}));
}

// The check and the mark must happen in one step under the lock. If they were separate, two
// threads could both find the code unannounced and both emit.
TEST_F(WatchWarningsTest, ConcurrentRaisesOfOneCodeGiveOneAnnouncementAndOneToast) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this] {
      // Eight threads make 400 raises in all while the test clock stands still, so a second
      // announcement could only come from a race and not from a minute passing.
      for (int i = 0; i < 50; ++i) raise("black_frame", Severity::error);
    });
  }
  // The counts below are final only once every thread has ended.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(payloads("status-update").size(), 1u);
  EXPECT_EQ(payloads("error-toast").size(), 1u);
  EXPECT_EQ(bridge_writes(), 1u);
  EXPECT_EQ(counted_error_codes().size(), 1u);
}

}  // namespace
}  // namespace orvek::app
