// The clutch inference, the flawless rule and the carried-death guard.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "detection/death_rules_fixture.h"
#include "detection/inferred_deaths.h"
#include "services/telemetry_queue.h"

namespace orvek::detection {
namespace {

class InferredDeathsTest : public DeathRulesTest {};

// Bits that point to one cause name it, and bits from two causes cancel to Unknown. Both
// elimination bits give Elim here, although the clutch inference below treats the inferred one
// more cautiously.
TEST(LossKindTest, TheBannerBitsNameTheLoss) {
  struct Case {
    std::uint8_t bits;
    LossKind expected;
  };
  const Case cases[] = {
      {0, LossKind::Unknown},
      {kLossEliminated, LossKind::Elim},
      {kLossEliminatedInferred, LossKind::Elim},
      {kLossEliminated | kLossDefused, LossKind::Unknown},
      {kLossEliminatedInferred | kLossDetonated, LossKind::Unknown},
      {kLossDefused, LossKind::Defuse},
      {kLossDefused | kLossDetonated, LossKind::Unknown},
      {kLossDetonated, LossKind::Detonate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bits));
    EXPECT_EQ(loss_kind_from_bits(c.bits), c.expected);
  }
  EXPECT_EQ(loss_kind_name(LossKind::Detonate), "Detonate");
}

// A weak spectator mark settles it as a death for any kind in the table. Otherwise fresh alive
// health vetoes an unknown kind or an inferred elimination, but not an elimination read with its
// loss word. Spike losses are vetoed even without an alive sample, since a round can be lost that
// way with the player alive.
TEST_F(InferredDeathsTest, TheClutchInferenceWeighsTheLossKindAgainstFreshAliveHealth) {
  struct Case {
    const char* name;
    std::uint8_t bits;
    // Zero is a real reading but no proof of life, so the row with 0 still infers a death even
    // though the sample is 1000 ms old.
    std::int32_t alive_hp;              // -1: none this round
    std::uint64_t alive_age_ms;
    bool weak_spectator;
    // In the detonation rows this raises the suspect flag without declaring a death, unless
    // ORVEK_SUSPECT_PEAK is "0".
    bool signature_latched;
    const char* suspect_peak;           // nullptr: unset
    bool death;
    bool suspect;
    const char* line;
  };
  const Case cases[] = {
      {"inferred elimination, alive 9000 ms ago", kLossEliminatedInferred, 80, 9000, false, false, nullptr, false,
       false, "'team eliminated' okundu ama kayip kelimesi yok"},
      {"inferred elimination, alive 10000 ms ago", kLossEliminatedInferred, 80, 10'000, false, false, nullptr, false,
       false, "CLUTCH-INFERRED VETO — LOST banner olum kaniti DEGIL"},
      {"inferred elimination, alive 10001 ms ago", kLossEliminatedInferred, 80, 10'001, false, false, nullptr, true,
       false, "CLUTCH-INFERRED kanit: tur=Elim (veto yok; olum_sinyali=false zayif_izleyici=false)"},
      {"unknown kind, zero health is no alive evidence", 0, 0, 1000, false, false, nullptr, true, false,
       "kanit: tur=Unknown"},
      {"unknown kind, fresh alive health", 0, 80, 1000, false, false, nullptr, false, false,
       "alt satir okunamadi + taze canlilik kaniti"},
      {"elimination with the loss word", kLossEliminated, 80, 1000, false, false, nullptr, true, false,
       "kanit: tur=Elim"},
      {"detonation with the signature latched", kLossDetonated, 80, 1000, false, true, nullptr, false, true,
       "ama ŞÜPHE bayrağı var"},
      {"detonation, latched but the peak rule off", kLossDetonated, 80, 1000, false, true, "0", false, false,
       "kayip spike PATLAMASI ile"},
      {"defuse without the signature", kLossDefused, 80, 1000, false, false, nullptr, false, false,
       "kayip spike IMHA ile"},
      {"defuse without any alive sample", kLossDefused, -1, 0, false, false, nullptr, false, false,
       "kayip spike IMHA ile"},
      {"a weak spectator mark decides any kind", kLossDefused, 80, 1000, true, false, nullptr, true, false,
       "kanit: tur=Defuse (veto yok; olum_sinyali=false zayif_izleyici=true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    reset();
    logs_.clear();
    // Unsetting first keeps the "0" of one row from reaching the rows after it.
    env_->unset("ORVEK_SUSPECT_PEAK");
    if (c.suspect_peak) env_->set("ORVEK_SUSPECT_PEAK", c.suspect_peak);
    env_.reset_cells();
    advance_ms(60'000);  // the samples below lie well after the clock's start
    // One reading of the clock serves both the stored sample and the call, so the ages are exact:
    // 10'000 ms still vetoes and 10'001 does not.
    const std::uint64_t now = mono_now();
    statics().loss_banner_bits.store(c.bits);
    statics().alive_hp_sample.store(c.alive_hp);
    // A row without a sample leaves the time alone; the -1 health alone says there was none this
    // round.
    if (c.alive_hp != -1) statics().alive_hp_sample_ms.store(now - c.alive_age_ms);
    signals().weak_spectator_seen.store(c.weak_spectator);
    if (c.signature_latched) signals().k06b_latched_ms.store(now - 4000);
    EXPECT_EQ(infer_clutch_death(false, now), c.death);
    EXPECT_EQ(signals().suspect_death_flag.load(), c.suspect);
    EXPECT_TRUE(logs_.contains(c.line));
  }
}

// The death signal stays on through all three calls, so each refusal comes from the one thing that
// blocks it: first the won banner, then the death already latched. With both gone, the same signal
// does infer a death.
TEST_F(InferredDeathsTest, AWonBannerOrALatchedDeathNeverInfersOne) {
  const std::uint64_t now = mono_now();
  statics().death_signal_seen.store(true);
  EXPECT_FALSE(infer_clutch_death(true, now));
  statics().died_this_round.store(true);
  EXPECT_FALSE(infer_clutch_death(false, now));
  statics().died_this_round.store(false);
  EXPECT_TRUE(infer_clutch_death(false, now));
  EXPECT_TRUE(logs_.contains("olum_sinyali=true"));
}

// A flawless banner without a direction is judged by whether the player had already died. A
// round-boundary hint after the death places that death in an earlier round, so the round is no
// longer written as lost. With the switch at "0" the loss is logged but not returned.
TEST_F(InferredDeathsTest, AFlawlessCeremonyAfterAConfirmedDeathLosesTheRound) {
  struct Case {
    const char* name;
    bool modifier_only;
    const char* word;
    bool direction_assigned;
    bool with_death;
    // Measured from the death, not from the banner: 3000 means the hint came 9.5 s before the
    // banner.
    std::optional<std::uint64_t> hint_after_death_ms;
    const char* flawless_switch;
    bool lost;
    const char* line;
  };
  const Case cases[] = {
      {"death 12.5 s before, no hint", true, "flawless", false, true, std::nullopt, nullptr, true,
       "banner'dan 12.5 sn ÖNCE onaylı ölüm"},
      {"a buy-phase hint 3 s after the death", true, "flawless", false, true, 3000, nullptr, false,
       "onaylı ölüm (12.5 sn önce) AMA ölümden 3.0 sn sonra round-sınırı ipucu"},
      {"the rule switched off", true, "flawless", false, true, std::nullopt, "0", false,
       "round KAYIP YAZARDI — KAPALI (ORVEK_FLAWLESS_DEATH_LOSS=0)"},
      {"no death before the banner", true, "flawless", false, false, std::nullopt, nullptr, false,
       "banner'dan önce onaylı ölüm YOK"},
      {"another modifier", true, "thrifty", false, true, std::nullopt, nullptr, false, ""},
      {"a banner with a direction", true, "flawless", true, true, std::nullopt, nullptr, false, ""},
      {"not modifier-only", false, "flawless", false, true, std::nullopt, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    logs_.clear();
    env_->unset("ORVEK_FLAWLESS_DEATH_LOSS");
    if (c.flawless_switch) env_->set("ORVEK_FLAWLESS_DEATH_LOSS", c.flawless_switch);
    env_.reset_cells();
    // The death time is taken before the clock moves, so it lies exactly 12.5 s before the banner,
    // which is the figure the log lines print.
    const std::uint64_t death = mono_now();
    if (c.hint_after_death_ms) BannerNotes::instance().round_boundary_hint_ms.store(death + *c.hint_after_death_ms);
    advance_ms(12'500);
    // Passing 0 as the death time stands for no confirmed death.
    EXPECT_EQ(judge_flawless_banner(c.modifier_only, c.word, c.direction_assigned, c.with_death ? death : 0), c.lost);
    if (*c.line != '\0') {
      EXPECT_TRUE(logs_.contains(c.line));
    } else {
      // An empty expected line marks a banner the rule does not deal with, so even its log tag
      // must be absent.
      EXPECT_FALSE(logs_.contains("BANNER-FLAWLESS"));
    }
  }
}

// A rollback needs everything at once: the guard set to "1", a live round younger than 20 s, no
// alive sample, no callout seen and a previous round that ended in death. Each later row breaks
// one of these conditions and keeps the rest.
TEST_F(InferredDeathsTest, AnEarlyDeathSignalAfterADiedRoundIsCarriedOver) {
  struct Case {
    const char* name;
    const char* guard;  // nullptr: unset
    std::uint64_t round_age_ms;
    std::int32_t alive_hp;
    const char* last_seen;
    bool previous_died;
    bool rollback;
  };
  const Case cases[] = {
      {"19.9 s into the round", "1", 19'900, -1, "", true, true},
      {"20.0 s into the round", "1", 20'000, -1, "", true, false},
      {"the guard off by default", nullptr, 1000, -1, "", true, false},
      {"an alive sample this round", "1", 1000, 80, "", true, false},
      {"a callout seen this round", "1", 1000, -1, "mid", true, false},
      {"the previous round survived", "1", 1000, -1, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    logs_.clear();
    env_->unset("ORVEK_CARRIED_DEATH_GUARD");
    if (c.guard) env_->set("ORVEK_CARRIED_DEATH_GUARD", c.guard);
    env_.reset_cells();
    // The start is stamped before the clock advances, so the round's age equals the row's value:
    // 19'900 ms rolls back and 20'000 does not.
    statics().live_round_start_ms.store(mono_now());
    advance_ms(static_cast<std::int64_t>(c.round_age_ms));
    statics().round_count.store(3);
    statics().alive_hp_sample.store(c.alive_hp);
    // Two positive bits are put in the ring to show that a rollback wipes them to 0, while a
    // refused one leaves them as they were.
    statics().death_positive_ring.store(0b011);
    edit([&](MatchContext& m) {
      RoundRecord previous;
      // The index equals the round_count stored above, so the guard finds this record by number
      // and does not need the fallback to the last one.
      previous.round_index = 3;
      previous.died = c.previous_died;
      m.round_ledger.push_back(previous);
      m.last_seen_location = c.last_seen;
    });
    EXPECT_EQ(judge_carried_death(), c.rollback);
    EXPECT_EQ(statics().carried_death_rollback.load(), c.rollback);
    EXPECT_EQ(statics().carried_rollbacks.load(), c.rollback ? 1u : 0u);
    EXPECT_EQ(statics().death_positive_ring.load(), c.rollback ? 0u : 0b011u);
    const auto events = services::take_all_events();
    // The telemetry event has to follow the verdict both ways: present after a rollback, absent
    // otherwise.
    const bool counted = std::any_of(events.begin(), events.end(),
                                     [](const auto& e) { return e.code == std::optional<std::string>("death_no_alive_sample"); });
    EXPECT_EQ(counted, c.rollback);
    if (c.rollback) {
      // The age is written out because the first row is the one that rolls back; another rollback
      // row with a different age would need its own text.
      EXPECT_TRUE(logs_.contains("(LiveRound yaşı 19.9 sn < 20 sn;"));
      EXPECT_TRUE(logs_.contains("bu buy fazında 1. rollback"));
    }
  }
}

// The previous round is the record numbered ROUND_COUNT, else the ledger's last.
TEST_F(InferredDeathsTest, TheCarriedGuardFindsThePreviousRoundInTheLedger) {
  env_->set("ORVEK_CARRIED_DEATH_GUARD", "1");
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, bool>> ledger;  // round, died
    bool rollback;
  };
  // With round_count at 2, record 2 survived and wins over the later death in record 3. Without a
  // record 2, the last entry decides and its death gives a rollback. An empty ledger offers no
  // earlier death to carry over.
  const Case cases[] = {
      {"the numbered record wins over the last", {{2, false}, {3, true}}, false},
      {"no such record: the last one", {{1, false}, {3, true}}, true},
      {"an empty ledger", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    // The clock is not moved and no alive sample or callout is stored, so the ledger alone decides
    // each row.
    statics().live_round_start_ms.store(mono_now());
    statics().round_count.store(2);
    edit([&](MatchContext& m) {
      for (const auto& [round, died] : c.ledger) {
        RoundRecord record;
        record.round_index = round;
        record.died = died;
        m.round_ledger.push_back(record);
      }
    });
    EXPECT_EQ(judge_carried_death(), c.rollback);
  }

  reset_detection_record_for_test();
  statics().live_round_start_ms.store(mono_now());
  // The record must be written before the poisoning. As the sole entry it would be picked by
  // number or as the last one, so the refusal below comes from the damage and not from the
  // ledger's content.
  edit([](MatchContext& m) {
    RoundRecord record;
    record.died = true;
    m.round_ledger.push_back(record);
  });
  poison_record();
  EXPECT_FALSE(judge_carried_death());  // a damaged record confirms the death as usual
}

}  // namespace
}  // namespace orvek::detection
