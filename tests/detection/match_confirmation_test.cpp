// The bookkeeping of a match confirmation, the first-confirmation
// measurement and the loading title's authority over the map.
#include "detection/match_confirmation.h"

#include <gtest/gtest.h>

#include <string>

#include "detection/record_fixture.h"
#include "detection/side_rules.h"

namespace orvek::detection {
namespace {

// FirstConfirmState is one shared instance, so the cases arrange a situation by storing into its
// atomics and check the outcome by loading the same ones.
class MatchConfirmationTest : public RecordTest {
 protected:
  static FirstConfirmState& confirm() { return FirstConfirmState::instance(); }
  /// A watch session that started `ms_ago` before now.
  void start_watch(std::int64_t ms_ago) {
    // The start is stamped with the present clock and the clock is then moved on, so after
    // start_watch(25'000) a confirmation sees a delay of exactly 25'000 ms.
    confirm().watch_started_ms.store(mono_now());
    advance_ms(ms_ago);
  }
  // A snapshot shows the queue as it is at the call, so it has to be taken after the step that is
  // expected to record an event.
  static std::vector<services::PendingEvent> events() { return services::telemetry_queue().snapshot(); }
};

// The delay is measured at once but parked in pending_first_confirm_ms. The telemetry queue stays
// empty until log_first_confirm_age settles it, which is why the two are checked separately.
TEST_F(MatchConfirmationTest, FirstConfirmationWaitsForRoundEvidence) {
  start_watch(25'000);
  record_match_confirmation("pixel-hud");
  EXPECT_EQ(confirm().match_confirmed_at_ms.load(), mono_now());
  EXPECT_TRUE(confirm().first_confirm_done.load());
  EXPECT_EQ(confirm().pending_first_confirm_ms.load(), 25'000u);
  EXPECT_TRUE(events().empty());
  // The line prints whole seconds, 25'000 ms as 25. The latch age is a dash because this test
  // stamps no latch drop.
  EXPECT_TRUE(logs_.contains("[MATCH] first confirm 25 s after watch start (source=pixel-hud latch_drop_age=-)"));
  EXPECT_TRUE(logs_.contains("(D4c) ilk onay telemetrisi (25000 ms, kova 10to30s) round kanıtına kadar bekletiliyor"));

  // A later confirmation of the same session is not measured again.
  logs_.clear();
  // A second measurement would now yield 85'000 ms, so the unchanged 25'000 below proves that none
  // was taken.
  advance_ms(60'000);
  record_match_confirmation("ocr-banner");
  EXPECT_TRUE(logs_.contains("[MATCH] confirm source=ocr-banner latch_drop_age=-"));
  EXPECT_EQ(confirm().pending_first_confirm_ms.load(), 25'000u);

  // Whatever settles the pending delay counts it once.
  log_first_confirm_age("tam sıfırlama");
  // The first call took the pending delay, so this one finds nothing to count, even under another
  // reason.
  log_first_confirm_age("uygulama çıkışı");
  const auto recorded = events();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].code, "match_confirm_delay:10to30s");
  EXPECT_EQ(recorded[0].value, 25'000u);
}

// With deferral switched off, record_match_confirmation queues the event itself and parks nothing,
// so no settling call is needed. The 45'000 ms land in the 30to60s bucket.
TEST_F(MatchConfirmationTest, WithoutDeferralTheDelayIsRecordedAtOnce) {
  env_->set("ORVEK_FIRST_CONFIRM_DEFER", "0");
  env_.reset_cells();
  start_watch(45'000);
  record_match_confirmation("ocr-banner");
  EXPECT_EQ(confirm().pending_first_confirm_ms.load(), 0u);
  const auto recorded = events();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].code, "match_confirm_delay:30to60s");
  EXPECT_EQ(recorded[0].value, 45'000u);
}

// Zero in pending_first_confirm_ms means that nothing is waiting. A confirmation in the very
// millisecond of the watch start is therefore held as 1, or its delay would look already settled
// and never be counted.
TEST_F(MatchConfirmationTest, InstantConfirmationStillLeavesADelayPending) {
  start_watch(0);
  record_match_confirmation("pixel-hud");
  EXPECT_EQ(confirm().pending_first_confirm_ms.load(), 1u);
}

// Rollback hands back the parked delay and clears both the done flag and the pending value, so the
// withdrawn confirmation never reaches telemetry. The watch start is kept, and the next
// confirmation is measured from it.
TEST_F(MatchConfirmationTest, RollbackReArmsTheFirstConfirmation) {
  start_watch(8'000);
  record_match_confirmation("pixel-hud");
  EXPECT_EQ(forget_first_confirm_after_rollback(), 8000u);
  EXPECT_FALSE(confirm().first_confirm_done.load());
  EXPECT_EQ(confirm().pending_first_confirm_ms.load(), 0u);
  // A repeated rollback finds nothing parked and reports 0, so calling it twice does no harm to
  // the state.
  EXPECT_EQ(forget_first_confirm_after_rollback(), 0u);

  logs_.clear();
  advance_ms(30'000);
  record_match_confirmation("ocr-banner");
  // 8'000 ms before the rollback plus 30'000 ms after it give 38 s, counted from the original
  // watch start.
  EXPECT_TRUE(logs_.contains("[MATCH] first confirm 38 s after watch start (source=ocr-banner"));
  EXPECT_EQ(confirm().pending_first_confirm_ms.load(), 38'000u);
  log_first_confirm_age("yeni izleme oturumu");
  const auto recorded = events();
  // One event, in the bucket of the 38 s delay; the rolled-back 8 s would have shown up as a
  // second one.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].code, "match_confirm_delay:30to60s");
}

// Without a watch start there is nothing to measure from. The confirmation is still logged, but
// the done flag stays false, so it does not use up the session's single measurement.
TEST_F(MatchConfirmationTest, NoWatchSessionMeansNoMeasurement) {
  record_match_confirmation("pixel-hud");
  EXPECT_TRUE(logs_.contains("[MATCH] confirm source=pixel-hud"));
  EXPECT_FALSE(confirm().first_confirm_done.load());
  EXPECT_EQ(confirm().pending_first_confirm_ms.load(), 0u);
}

// A map, an agent or a latch drop is each enough to silence the warning; it appears when all three
// are missing. A damaged record prints question marks instead of dashes and does not warn, since
// it cannot prove that nothing was seen.
TEST_F(MatchConfirmationTest, EvidenceLineNamesThePreMatchSightings) {
  const std::string warning = " — ⚠ KANITSIZ onay: ajan seçimi/yükleme ekranı görülmedi";
  struct Case {
    const char* name;
    const char* map;
    const char* agent;
    // A negative value is needed as the marker because 0 would be a valid age, a latch dropped
    // this very moment.
    std::int64_t latch_dropped_ms_ago;  // -1: never dropped
    bool poisoned;
    const char* evidence;
    bool warned;
  };
  // The latch row also pins the rounding: 12'500 ms are printed as 12s, cut off and not rounded
  // up.
  const Case cases[] = {
      {"nothing seen before the match", "", "", -1, false, " ön-maç: harita=- ajan=- seçim-mandalı=yok", true},
      {"a map is evidence", "ascent", "", -1, false, " ön-maç: harita=ascent ajan=- seçim-mandalı=yok", false},
      {"an agent is evidence", "", "sova", -1, false, " ön-maç: harita=- ajan=sova seçim-mandalı=yok", false},
      {"the latch drop is evidence", "", "", 12'500, false, "latch_drop_age=12s ön-maç: harita=- ajan=- seçim-mandalı=düştü",
       false},
      {"an unreadable record warns of nothing", "ascent", "sova", -1, true,
       " ön-maç: harita=? ajan=? seçim-mandalı=yok", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the row before left behind. Without it the latch stamp of the fourth row would
    // still read as dropped in the fifth, which expects none.
    reset_detection_record_for_test();
    logs_.clear();
    edit([&](MatchContext& context) {
      context.map = c.map;
      context.agent = c.agent;
    });
    if (c.latch_dropped_ms_ago >= 0) {
      detection_statics().agent_select_latch_drop_ms.store(mono_now());
      advance_ms(c.latch_dropped_ms_ago);
    }
    // Poisoning comes after the edit because a damaged record refuses writes. The row thus has a
    // map and an agent stored, and still must print them as unknown.
    if (c.poisoned) poison_record();
    record_match_confirmation("ocr-banner");
    EXPECT_TRUE(logs_.contains(c.evidence));
    // Comparing with the flag checks both directions: the warning must be present in the first row
    // and absent in the others.
    EXPECT_EQ(logs_.contains(warning), c.warned);
  }
}

// While map_reapplied is set, a loading title may replace the map. A confirmation withdraws that
// right even though no title ever confirmed the map, and the log says so by naming the map.
TEST_F(MatchConfirmationTest, ConfirmationEndsTheReappliedMapsAuthority) {
  edit([](MatchContext& context) { context.map = "ascent"; });
  confirm().map_reapplied.store(true);
  record_match_confirmation("pixel-hud");
  EXPECT_FALSE(confirm().map_reapplied.load());
  EXPECT_TRUE(logs_.contains(
      "[OCR-LOADING] maç onaylandı — geri-uygulanan harita 'ascent' yükleme başlığıyla teyit EDİLEMEDİ; ezme yetkisi "
      "düştü (DT2; fill-only)"));
}

// An empty map is filled whatever the flag says. A map already there gives way only when it was
// re-applied and the title differs from it.
TEST_F(MatchConfirmationTest, LoadingTitleFillsOrOverridesOnlyAReappliedMap) {
  struct Case {
    const char* name;
    const char* current;
    bool reapplied;
    const char* title;
    const char* expected_map;
    const char* log;  // empty: no log line
  };
  const Case cases[] = {
      {"fills an empty map", "", false, "bind", "bind", "[OCR-LOADING] ✅ map locked 'bind'"},
      {"fills an empty map after a re-apply", "", true, "bind", "bind", "[OCR-LOADING] ✅ map locked 'bind'"},
      {"overrides a re-applied map", "ascent", true, "bind", "bind",
       "[OCR-LOADING] map override re-applied 'ascent' → 'bind' (loading title; present-gate yuvası bayat/sahte)"},
      {"keeps a map that was not re-applied", "ascent", false, "bind", "ascent", ""},
      {"the same title keeps the map", "ascent", true, "ascent", "ascent", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    confirm().map_reapplied.store(c.reapplied);
    // The helper works on the record it is handed, so it runs inside the same edit that sets the
    // starting map.
    edit([&](MatchContext& context) {
      context.map = c.current;
      apply_loading_title_map(context, c.title);
    });
    EXPECT_EQ(record().map, c.expected_map);
    // Any non-empty title uses up the flag, including one that merely repeats the current map, so
    // a second title could not override again.
    EXPECT_FALSE(confirm().map_reapplied.load());
    if (*c.log != '\0') {
      EXPECT_TRUE(logs_.contains(c.log));
    } else {
      EXPECT_FALSE(logs_.contains("[OCR-LOADING]"));
    }
  }
}

// An empty title neither fills the map nor uses up the flag, so a real title arriving later can
// still override.
TEST_F(MatchConfirmationTest, EmptyLoadingTitleIsNoTitle) {
  confirm().map_reapplied.store(true);
  edit([](MatchContext& context) { apply_loading_title_map(context, ""); });
  EXPECT_EQ(record().map, "");
  EXPECT_TRUE(confirm().map_reapplied.load());
  EXPECT_FALSE(logs_.contains("[OCR-LOADING]"));
}

// The first miss is counted silently; the second one drops the flag and writes the log line. From
// then on apply_loading_title_map treats the map like one that was never re-applied.
TEST_F(MatchConfirmationTest, TwoUnreadableTitlesEndTheOverrideAuthority) {
  confirm().map_reapplied.store(true);
  count_unreadable_loading_title("ascent");
  EXPECT_TRUE(confirm().map_reapplied.load());
  EXPECT_FALSE(logs_.contains("[OCR-LOADING]"));

  count_unreadable_loading_title("ascent");
  EXPECT_FALSE(confirm().map_reapplied.load());
  EXPECT_EQ(logs_.count("[OCR-LOADING] geri-uygulanan harita 'ascent' — doğrulanmış yükleme ekranında başlık 2 kez "
                        "okunamadı; yükleme başlığının ezme yetkisi düştü (DT2; fill-only)"),
            1u);

  // With the flag gone a third miss is ignored: the counter stays at 2 and the line is not written
  // again.
  count_unreadable_loading_title("ascent");
  EXPECT_EQ(logs_.count("[OCR-LOADING]"), 1u);
  EXPECT_EQ(confirm().loading_title_misses.load(), 2u);

  // Now the title may only fill an empty map.
  edit([](MatchContext& context) {
    context.map = "ascent";
    apply_loading_title_map(context, "bind");
  });
  EXPECT_EQ(record().map, "ascent");
}

// Misses count only while a re-applied map is waiting for its title; otherwise the counter stays
// at 0 and the log stays silent.
TEST_F(MatchConfirmationTest, UnreadableTitleWithoutReapplyCountsNothing) {
  count_unreadable_loading_title("ascent");
  count_unreadable_loading_title("ascent");
  EXPECT_EQ(confirm().loading_title_misses.load(), 0u);
  EXPECT_FALSE(logs_.contains("[OCR-LOADING]"));
}

// SideMarks is a single shared instance that a restore writes to, so it is reset on both ends to
// keep swap marks from leaking into or out of a test.
class IdentityRestoreTest : public MatchConfirmationTest {
 protected:
  IdentityRestoreTest() { SideMarks::instance().reset_for_test(); }
  ~IdentityRestoreTest() override { SideMarks::instance().reset_for_test(); }
};

// Agent, map and mode are taken from the exit moment in each row, while the side has rules of its
// own. It returns only if the record has none and no side change lies between the two score
// totals: 5 → 7 passes, 11 → 13 does not.
TEST_F(IdentityRestoreTest, ExitMomentIdentityComesBack) {
  struct Case {
    const char* name;
    MatchContext before;  // agent, map, mode, side read since the return
    const char* side;     // given at the exit moment
    std::uint32_t exit_total;
    std::uint32_t return_total;
    // True if anything was written, not just the side: the second and third rows leave the side
    // alone but still restore the other fields.
    bool restored;
    const char* side_after;
    const char* log;
  };
  const auto read_since = [](const char* agent, const char* map, const char* mode, const char* side) {
    MatchContext context;
    context.agent = agent;
    context.map = map;
    context.mode = mode;
    context.side = side;
    return context;
  };
  const Case cases[] = {
      {"an empty side within one half", read_since("", "", "", ""), "attacking", 5, 7, true, "attacking",
       "[F19] kimlik geri yüklendi (aynı maça dönüş): side '' → 'attacking' (çıkış anı; skor toplamı 5 → 7 arasında "
       "taraf değişimi yok)"},
      {"the half lies between exit and return", read_since("", "", "", ""), "attacking", 11, 13, true, "",
       "[F19] taraf geri YAZILMADI: çıkış anı 'attacking' ama skor toplamı 11 → 13 arasında taraf-değişim sınırı var "
       "(mod 'competitive') — canlı taraf okumasına bırakıldı"},
      {"a fresh side read since the return stays", read_since("sova", "bind", "unrated", "defending"), "attacking", 5,
       6, true, "defending",
       "[F19] taraf: anlık 'defending' korunuyor (çıkış anı 'attacking' — taze okuma ezilmez)"},
      {"nothing differs", read_since("jett", "ascent", "competitive", "attacking"), "attacking", 5, 6, false,
       "attacking",
       "[F19] kimlik geri yükleme: değişiklik yok (anlık agent='jett' map='ascent' side='attacking' "
       "mode='competitive')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    // A restored side moves these marks, so each row has to start from clean ones.
    SideMarks::instance().reset_for_test();
    edit([&](MatchContext& context) { context = c.before; });
    EXPECT_EQ(restore_match_identity("jett", "ascent", "competitive", c.side, c.exit_total, c.return_total, 1, 4),
              c.restored);
    const MatchContext after = record();
    EXPECT_EQ(after.agent, "jett");
    EXPECT_EQ(after.map, "ascent");
    EXPECT_EQ(after.mode, "competitive");
    EXPECT_EQ(after.side, c.side_after);
    EXPECT_TRUE(logs_.contains(c.log));
  }
}

// An empty argument means the exit moment knew no value, so the mode already in the record
// survives. Totals 14 and 15 lie in the same half, so the side is written, and the swap marks are
// then set to match it.
TEST_F(IdentityRestoreTest, ExitMomentValuesOverwriteAndTheSwapBookkeepingFollowsTheSide) {
  edit([](MatchContext& context) {
    context.agent = "reyna";
    context.mode = "competitive";
  });
  // Starts non-zero so that the 0 expected below shows a real reset.
  SideMarks::instance().credited_swap_round.store(12);
  EXPECT_TRUE(restore_match_identity("jett", "", "", "defending", 14, 15, 1, 13));
  EXPECT_TRUE(logs_.contains("[F19] kimlik geri yüklendi (aynı maça dönüş): agent 'reyna' → 'jett' (çıkış anı)"));
  EXPECT_FALSE(logs_.contains("): map '"));
  EXPECT_EQ(record().mode, "competitive");
  EXPECT_EQ(record().side, "defending");
  // The last two arguments of the restore, 1 and 13, end up here as the applied swaps and the side
  // lock round.
  EXPECT_EQ(SideMarks::instance().applied_side_swaps.load(), 1u);
  EXPECT_EQ(SideMarks::instance().ocr_side_lock_round.load(), 13u);
  EXPECT_EQ(SideMarks::instance().credited_swap_round.load(), 0u);
  EXPECT_TRUE(logs_.contains("uygulanan swap 1 · OCR-toprak round 13; dönüş skor toplamı 15) (DT2)"));
}

// A damaged record yields false without any log line, unlike the case where nothing differs, which
// also returns false but reports it.
TEST_F(IdentityRestoreTest, DamagedRecordRestoresNothing) {
  poison_record();
  EXPECT_FALSE(restore_match_identity("jett", "ascent", "competitive", "attacking", 1, 2, 0, 0));
  EXPECT_FALSE(logs_.contains("[F19]"));
}

}  // namespace
}  // namespace orvek::detection
