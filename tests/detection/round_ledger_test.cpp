/*
 * Tests the ledger of played rounds: one record per round number, facts that are settled once,
 * deaths that can move to another round, and a check of the whole ledger against the final score.
 * The tests build inputs with small row helpers, append them through upsert_round_record and read
 * copies back with get_round_history, so the order of appending is visible in the results. Ledger,
 * log lines, ScoreMarks and detection_statics are state shared by the calls of a test. Table tests
 * that refill the ledger therefore reset the match context before each case, and the marks must be
 * stored before the reconciliation or observation call that reports them.
 */
#include "detection/round_ledger.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/record_fixture.h"

namespace orvek::detection {
namespace {

using RoundLedgerTest = RecordTest;

// Sets nothing but the round number, which the ledger treats as a round with an unknown result.
// Rounds built this way are what confirm_round_outcome can still settle and count_history_results
// skips.
RoundRecordInput row(std::uint32_t round) {
  RoundRecordInput input;
  input.round_index = round;
  return input;
}

// The result is left unset, so a test that needs a decided death round sets won and result_known
// itself. An empty killer leaves that field open for fill_round_killer.
RoundRecordInput death_row(std::uint32_t round, std::string position, std::string killer) {
  RoundRecordInput input = row(round);
  input.died = true;
  input.death_position = std::move(position);
  input.killer = std::move(killer);
  input.side = "defending";
  input.death_direction = "left";
  input.ult_ready = true;
  input.allies_alive = 2;
  input.enemies_alive = 3;
  return input;
}

// won and result_known go together because won=false alone cannot tell a lost round from one whose
// result nobody has seen.
RoundRecordInput result_row(std::uint32_t round, bool won) {
  RoundRecordInput input = row(round);
  input.won = won;
  input.result_known = true;
  return input;
}

// Keeps the ledger's own order, which is that of appending and not of round numbers: a backfilled
// round 11 comes out after round 12.
std::vector<std::uint32_t> ledger_rounds() {
  std::vector<std::uint32_t> rounds;
  for (const auto& record : get_round_history()) rounds.push_back(record.round_index);
  return rounds;
}

// Both ends are included: range(1, 3) gives 1, 2, 3. A from above to gives an empty list, and to
// must stay below the largest 32-bit value or the loop would never end.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t r = from; r <= to; ++r) out.push_back(r);
  return out;
}

// The second write for round 4 differs in place and killer, so a merge or an overwrite would show
// in the fields checked below.
TEST_F(RoundLedgerTest, TheFirstWriterOfARoundWins) {
  EXPECT_TRUE(upsert_round_record(death_row(4, "a main", "killed by sova")));
  EXPECT_FALSE(upsert_round_record(death_row(4, "b site", "killed by jett")));
  const auto ledger = get_round_history();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].death_position, "a main");
  EXPECT_EQ(ledger[0].killer, "killed by sova");
  // Death type and position age are not given at insertion; they stay empty until their own
  // setters run.
  EXPECT_EQ(ledger[0].death_type, "");
  EXPECT_EQ(ledger[0].death_position_age_sec, std::nullopt);
  EXPECT_EQ(logs_.count("[ROUND-HISTORY] recorded round 4 (total tracked: 1)"), 1u);
}

TEST_F(RoundLedgerTest, RacingWritersOfOneRoundLeaveOneRecord) {
  // The watch loop's survived row and the dispatch's full record race for the
  // same rounds; the check for an existing round and the append are one step.
  constexpr std::uint32_t kRounds = 200;
  // Both threads add to this counter, so a plain integer would itself be a data race and could
  // lose counts.
  std::atomic<std::uint32_t> appended{0};
  // Captures the counter by reference, which holds only because both threads are joined before the
  // test leaves this scope.
  auto writer = [&](bool died) {
    for (std::uint32_t r = 1; r <= kRounds; ++r) {
      RoundRecordInput input = row(r);
      input.died = died;
      if (upsert_round_record(std::move(input))) appended.fetch_add(1);
    }
  };
  std::thread survived(writer, false);
  std::thread dispatched(writer, true);
  survived.join();
  dispatched.join();
  // The two writers make 400 attempts for 200 rounds, so exactly half must report an append,
  // whichever thread wins each round.
  EXPECT_EQ(appended.load(), kRounds);
  EXPECT_EQ(ledger_rounds().size(), kRounds);
  EXPECT_EQ(logs_.count("[ROUND-HISTORY] recorded round "), kRounds);
  auto rounds = ledger_rounds();
  // Sorting takes the append order out of the check; what matters is that 1 to 200 are all there
  // without a gap or a duplicate.
  std::sort(rounds.begin(), rounds.end());
  EXPECT_EQ(rounds, range(1, kRounds));
}

TEST_F(RoundLedgerTest, ResultsAreConfirmedOnceAndNeverTurnedAround) {
  upsert_round_record(row(2));
  EXPECT_TRUE(confirm_round_outcome(2, false));
  EXPECT_TRUE(logs_.contains("[ROUND-HISTORY] round 2 outcome confirmed → won=false (was unknown)"));
  // The opposite result is refused once round 2 is settled, so a late reading cannot turn a loss
  // into a win.
  EXPECT_FALSE(confirm_round_outcome(2, true));
  EXPECT_FALSE(get_round_history()[0].won);
  // Checked beside won because an unconfirmed row would also read as not won; only this flag shows
  // that the loss was recorded.
  EXPECT_TRUE(get_round_history()[0].result_known);
  EXPECT_FALSE(confirm_round_outcome(9, true));  // no such round
}

TEST_F(RoundLedgerTest, DeathFactsAreFilledOnce) {
  // The killer is left empty so that the first fill below has something to settle; the second fill
  // must then leave it alone.
  upsert_round_record(death_row(3, "a main", ""));
  upsert_round_record(row(4));

  fill_round_killer(3, "killed by sova");
  fill_round_killer(3, "killed by jett");
  EXPECT_EQ(get_round_history()[0].killer, "killed by sova");

  // An age is accepted only for a died round whose recorded place equals the given text, so the
  // age of one place cannot end up on a death somewhere else.
  EXPECT_FALSE(set_round_position_age(3, "", 5));
  EXPECT_FALSE(set_round_position_age(3, "a mai", 5));  // byte for byte
  EXPECT_FALSE(set_round_position_age(4, "a main", 5));  // not a death round
  EXPECT_TRUE(set_round_position_age(3, "a main", 5));
  // The age is also settled once: 9 is refused and the 5 from the line before stays.
  EXPECT_FALSE(set_round_position_age(3, "a main", 9));
  EXPECT_EQ(get_round_history()[0].death_position_age_sec, 5u);

  // An empty type does not use up the field, since "peek" still lands afterwards. Repeating "peek"
  // adds no second log line.
  set_round_death_type(3, "");
  set_round_death_type(3, "peek");
  set_round_death_type(3, "peek");
  EXPECT_EQ(logs_.count("round 3 death_type='peek'"), 1u);
  // The value given to set_round_result ends up in death_source, not in won or result_known.
  set_round_result(3, "suspect");
  // Round 8 has no record and must not gain one; the size check at the end of the test would show
  // it.
  set_round_result(8, "suspect");
  EXPECT_EQ(get_round_history()[0].death_type, "peek");
  EXPECT_EQ(get_round_history()[0].death_source, "suspect");
  EXPECT_EQ(get_round_history().size(), 2u);
}

// Moving a death clears the facts from the old round and appends them as a new record. The old
// round keeps its place in the ledger and its known result.
TEST_F(RoundLedgerTest, AProtectedDeathMovesToANewRecordAtTheEnd) {
  upsert_round_record(result_row(1, true));
  RoundRecordInput died = death_row(3, "a main", "killed by sova");
  died.won = false;
  died.result_known = true;
  upsert_round_record(std::move(died));
  // Set before the move so that the test can see the age of 6 travel along with the place and the
  // killer.
  set_round_position_age(3, "a main", 6);

  EXPECT_TRUE(move_protected_death(3, 4, kRoundWon));
  const auto ledger = get_round_history();
  ASSERT_EQ(ledger.size(), 3u);
  // Comparing with a whole record, default but for the number and the known result, catches any
  // death fact left behind, including ones not named here.
  RoundRecord cleared;
  cleared.round_index = 3;
  cleared.result_known = true;
  EXPECT_EQ(ledger[1], cleared);
  EXPECT_EQ(ledger[2].round_index, 4u);
  EXPECT_TRUE(ledger[2].died);
  // The new record takes its result from the argument, kRoundWon, and not from round 3, which was
  // a known loss.
  EXPECT_TRUE(ledger[2].won);
  EXPECT_TRUE(ledger[2].result_known);
  EXPECT_EQ(ledger[2].death_position, "a main");
  EXPECT_EQ(ledger[2].killer, "killed by sova");
  EXPECT_EQ(ledger[2].death_position_age_sec, 6u);
  EXPECT_TRUE(ledger[2].ult_ready);
  EXPECT_EQ(ledger[2].allies_alive, 2);
  EXPECT_TRUE(logs_.contains("ölüm round 3 → 4 taşındı (won=Some(true)); round 3 RETRO kararıyla ölümsüz (DT5)"));
}

// The ledger holds a death in round 3 and a plain round 4, so each case breaks one condition: the
// target must be free, differ from the source, and the source must exist and hold a death.
TEST_F(RoundLedgerTest, AMoveIsRefused) {
  struct Case {
    const char* name;
    std::uint32_t from;
    std::uint32_t to;
  } cases[] = {
      {"target exists", 3, 4},
      {"same round", 3, 3},
      {"no died record", 4, 6},
      {"no record", 7, 8},
  };
  upsert_round_record(death_row(3, "a main", "killed by sova"));
  upsert_round_record(row(4));
  // One snapshot serves all cases because a refused move must leave every record as it was, with
  // no half-done clearing of the source.
  const auto before = get_round_history();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(move_protected_death(c.from, c.to, kRoundUnknown));
    EXPECT_EQ(get_round_history(), before);
  }
}

TEST_F(RoundLedgerTest, UnknownResultMoveKeepsTheTargetOpen) {
  upsert_round_record(death_row(5, "mid", ""));
  EXPECT_TRUE(move_protected_death(5, 6, kRoundUnknown));
  // With kRoundUnknown the target's result stays unknown even though the death itself has moved.
  EXPECT_FALSE(get_round_history()[1].result_known);
  EXPECT_TRUE(logs_.contains("(won=None)"));
}

TEST_F(RoundLedgerTest, ADamagedLockChangesNothing) {
  upsert_round_record(death_row(3, "a main", ""));
  // The lock is damaged only after the first row is in, since later writes are refused.
  poison_record();
  EXPECT_FALSE(upsert_round_record(row(4)));
  EXPECT_FALSE(confirm_round_outcome(3, true));
  EXPECT_FALSE(move_protected_death(3, 4, kRoundWon));
  EXPECT_FALSE(set_round_position_age(3, "a main", 2));
  fill_round_killer(3, "killed by sova");
  EXPECT_EQ(count_history_results(), std::nullopt);
  // Here ReconcileOk does not mean that the ledger fits: one record against 7-5 would otherwise
  // call for a backfill. The missing "mutabakat" line below confirms that no reconciliation was
  // reported.
  EXPECT_EQ(reconcile_round_history(7, 5), ReconcileOutcome{ReconcileOk{}});
  EXPECT_TRUE(match_context().is_damaged());
  EXPECT_FALSE(logs_.contains("mutabakat"));
}

TEST_F(RoundLedgerTest, HistoryResultsCountOnlyKnownResults) {
  for (std::uint32_t r = 1; r <= 3; ++r) upsert_round_record(row(r));
  // Three rounds with unknown results give no score at all rather than "0 - 0".
  EXPECT_EQ(count_history_results(), std::nullopt);
  // Rounds 4 to 10 are the 7 wins and rounds 11 to 15 the 5 losses; the three unknown rounds count
  // for neither side.
  for (std::uint32_t r = 4; r <= 15; ++r) upsert_round_record(result_row(r, r <= 10));
  EXPECT_EQ(count_history_results(), "7 - 5");
}

// The expected values follow the highest listed round that is not above the first argument, and
// the list need not be sorted: a limit of 9 finds 8, a limit of 7 finds 5, a limit of 2 finds
// nothing. With the flag set, a first argument above the second (9 over 7) gives nothing, while
// equal values still give 5.
TEST_F(RoundLedgerTest, LatestUnknownRound) {
  const std::vector<std::uint32_t> unknown = {3, 8, 5};
  EXPECT_EQ(latest_unknown_round(9, 7, unknown, true), std::nullopt);
  EXPECT_EQ(latest_unknown_round(9, 7, unknown, false), 8u);
  EXPECT_EQ(latest_unknown_round(7, 7, unknown, true), 5u);
  EXPECT_EQ(latest_unknown_round(2, 7, unknown, false), std::nullopt);
  EXPECT_EQ(latest_unknown_round(5, 7, {0, 5}, false), 5u);
}

// For a died round only an empty killer matters. Otherwise the new name, "sova" in every case, is
// held against the previous death: a match or an unread previous killer is allowed only within the
// same round, which keeps an old line from being credited to a new one.
TEST_F(RoundLedgerTest, KillerAttributionDecision) {
  struct Case {
    const char* name;
    bool died;
    bool killer_empty;
    PreviousKiller previous;
    bool same_round;
    bool allowed;
  } cases[] = {
      {"died with a killer already", true, false, NoPreviousDeath{}, true, false},
      {"no previous death", false, true, NoPreviousDeath{}, false, true},
      {"previous unread, not died, other round", false, true, PreviousKillerUnread{}, false, false},
      {"previous unread, died", true, true, PreviousKillerUnread{}, false, true},
      {"previous unread, same round", false, true, PreviousKillerUnread{}, true, true},
      {"previous killer differs", false, true, PreviousKillerKnown{"jett"}, false, true},
      {"previous killer differs in length", false, true, PreviousKillerKnown{"sov"}, false, true},
      {"previous killer same, other round", false, true, PreviousKillerKnown{"sova"}, false, false},
      {"previous killer same, same round", false, true, PreviousKillerKnown{"sova"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(killer_attribution_allowed(c.died, c.killer_empty, c.previous, "sova", c.same_round), c.allowed);
  }
}

// No note is made when the first argument is false. Otherwise milliseconds become seconds with one
// decimal, 2549 giving +2.5, and the last argument picks the wording for which kind of close the
// delay is measured from.
TEST_F(RoundLedgerTest, LateResultNote) {
  EXPECT_EQ(late_result_note(false, 2500, true), "");
  EXPECT_EQ(late_result_note(true, 2549, true),
            " — round sayacı kapanışından +2.5 sn sonra (round 'sonuç bilinmiyor' kapanmıştı; rapor satırı "
            "yükseltilir — DT2/D5)");
  EXPECT_EQ(late_result_note(true, 12000, false),
            " — tören kapanışından +12.0 sn sonra (round 'sonuç bilinmiyor' kapanmıştı; rapor satırı yükseltilir — "
            "DT2)");
}

// ---- reconciliation with the final score ----

struct ReconcileCase {
  const char* name;
  // Listed in the order of appending. Results are handed out by position in this list, not by
  // round number.
  std::vector<std::uint32_t> rounds;
  std::uint32_t wins;    // the first `wins` rounds are known wins
  std::uint32_t losses;  // the next `losses` rounds are known losses
  std::uint32_t ours;
  std::uint32_t theirs;
  ReconcileOutcome outcome;
  // Compared in order, so it also shows that backfilled rounds go to the end and that a conflict
  // leaves the ledger untouched.
  std::vector<std::uint32_t> rounds_after;
};

// Takes the list by value so that a temporary from range() can be extended, and appends without
// sorting: with(range(1, 10), {12}) leaves the gap at 11.
std::vector<std::uint32_t> with(std::vector<std::uint32_t> rounds, std::initializer_list<std::uint32_t> more) {
  rounds.insert(rounds.end(), more);
  return rounds;
}

// The score's sum is the number of rounds expected: 7-5 means rounds 1 to 12. The six rounds
// against 3-2 get the phantom message although round 6 also lies outside 1 to 5, so the count is
// judged before the numbers. Twelve rounds including a 13 pass the count and fail on the numbers.
TEST_F(RoundLedgerTest, ReconcileTable) {
  const ReconcileCase cases[] = {
      {"round 11 missing is backfilled at the end", with(range(1, 10), {12}), 6, 4, 7, 5,
       ReconcileBackfilled{{11}}, with(range(1, 10), {12, 11})},
      {"round 13 is outside the score", with(range(1, 11), {13}), 0, 0, 7, 5,
       ReconcileConflict{"round numaraları defter toplamının (12) dışında: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13]"},
       with(range(1, 11), {13})},
      {"more rounds than the score: phantom", range(1, 6), 0, 0, 3, 2,
       ReconcileConflict{"history 6 round içeriyor ama defter 5 diyor (phantom round şüphesi)"}, range(1, 6)},
      {"more confirmed wins than the score", range(1, 4), 4, 0, 3, 2,
       ReconcileConflict{"onaylı sonuçlar defteri aşıyor (won=4 > 3 veya lost=0 > 2)"}, range(1, 4)},
      {"a round 0", with({0}, {1, 2}), 0, 0, 3, 2,
       ReconcileConflict{"round numaraları defter toplamının (5) dışında: [0, 1, 2]"}, with({0}, {1, 2})},
      {"0-0 is fine whatever the ledger holds", range(1, 9), 0, 0, 0, 0, ReconcileOk{}, range(1, 9)},
      {"complete ledger", range(1, 5), 3, 2, 3, 2, ReconcileOk{}, range(1, 5)},
      {"empty ledger backfills every round", {}, 0, 0, 2, 1, ReconcileBackfilled{{1, 2, 3}}, range(1, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset the rounds of the previous case would remain, and upsert_round_record
    // would refuse the same numbers with new results.
    match_context().assign(MatchContext{});
    std::uint32_t index = 0;
    for (const std::uint32_t round : c.rounds) {
      // In the first case, with 6 wins and 4 losses, positions 0 to 5 are won, 6 to 9 lost, and
      // position 10, which is round 12, stays unknown.
      if (index < c.wins) {
        upsert_round_record(result_row(round, true));
      } else if (index < c.wins + c.losses) {
        upsert_round_record(result_row(round, false));
      } else {
        upsert_round_record(row(round));
      }
      ++index;
    }
    EXPECT_EQ(reconcile_round_history(c.ours, c.theirs), c.outcome);
    EXPECT_EQ(ledger_rounds(), c.rounds_after);
  }
}

// With round 1 won and a score of 1-1, round 2 could only be the loss, yet the backfill does not
// infer it and leaves the result unknown.
TEST_F(RoundLedgerTest, BackfilledRoundsHaveUnknownResultsAndNoFacts) {
  upsert_round_record(result_row(1, true));
  // Asserted rather than expected because the check below reads the second record, which exists
  // only if the backfill happened.
  ASSERT_EQ(reconcile_round_history(1, 1), ReconcileOutcome{ReconcileBackfilled{{2}}});
  RoundRecord expected;
  expected.round_index = 2;
  EXPECT_EQ(get_round_history()[1], expected);
  EXPECT_TRUE(logs_.contains("mutabakat — defter 1 - 1 (2 round) ama 1 izlendi; eksik [2] sonucu BİLİNMEYEN"));
}

TEST_F(RoundLedgerTest, ConflictLinesNameTheDriftCandidateAndTheDiagnosis) {
  for (std::uint32_t r = 1; r <= 6; ++r) upsert_round_record(row(r));
  auto& marks = ScoreMarks::instance();
  marks.round_read_repeated_max.store(7);  // TUR 7 read twice: 6 completed
  marks.round_read_single_max.store(7);
  marks.last_read_packed.store(pack_score(3, 2));
  marks.last_read_ms.store(mono_now());
  // Equal to the current round count set on the next line, which makes the age of the last score
  // reading 0 rounds.
  marks.last_read_round_count.store(5);
  detection_statics().round_count.store(5);

  reconcile_round_history(3, 2, DriftCandidate{4, 2, 2});
  EXPECT_TRUE(logs_.contains(
      "mutabakat ÇELİŞKİSİ — history 6 round içeriyor ama defter 5 diyor (phantom round şüphesi); mevcut veri aynen "
      "gidiyor (backfill YOK); canlı drift-adayı 4-2 (streak 2)"));
  // The game's own count, 7 - 1 = 6 completed rounds, matches the six records, so the verdict is
  // that the score of 5 lags behind and not that a round was made up.
  EXPECT_TRUE(logs_.contains(
      "teşhis (DK3/M3e, yalnız log): history 6 · defter (skor toplamı) 5 · oyun: en büyük TUR N 7 (tamamlanan 6; tek "
      "okuma 7) · son ★ 3-2 (toplam 5; yaşı 0 round) → SKOR (defter) GERİDE — history oyunun sayılarıyla uyumlu, "
      "phantom DEĞİL"));
}

// Every case reconciles the same six rounds with 3-2, so only the stored screen readings decide
// the verdict.
TEST_F(RoundLedgerTest, DiagnosisVerdicts) {
  struct Case {
    const char* name;
    std::uint32_t repeated_max;
    std::uint32_t single_max;
    std::uint32_t last_read;  // packed
    // The age of the last score reading is count_now minus count_then: 5 - 2 gives the 3 rounds
    // shown in the stale cases.
    std::uint32_t count_then;
    std::uint32_t count_now;
    const char* verdict;
  } cases[] = {
      {"no screen evidence", 0, 0, 0, kNoRound, 5, "→ belirsiz — oyunun TUR N / ★ okuması yok"},
      {"game agrees with the score", 0, 0, pack_score(3, 2), 5, 5,
       "→ phantom round şüphesi — oyunun sayıları defterle uyumlu"},
      {"stale reads, single read agrees with history", 3, 6, pack_score(1, 1), 2, 5,
       "→ belirsiz — ★ bayat (3 round), ≥2-ardışık TUR N geride; tek-okuma TUR N 6 history ile uyumlu"},
      {"stale reads behind history", 3, 0, pack_score(1, 1), 2, 5,
       "→ belirsiz — ★ bayat (3 round) ve TUR N okuması history'nin gerisinde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    match_context().assign(MatchContext{});
    // Old lines must go, or a verdict logged by an earlier case could satisfy the check of this
    // one.
    logs_.clear();
    for (std::uint32_t r = 1; r <= 6; ++r) upsert_round_record(row(r));
    auto& marks = ScoreMarks::instance();
    marks.round_read_repeated_max.store(c.repeated_max);
    marks.round_read_single_max.store(c.single_max);
    marks.last_read_packed.store(c.last_read);
    // A packed score of 0 is used here for no reading at all, so it gets no time stamp either.
    marks.last_read_ms.store(c.last_read == 0 ? 0 : mono_now());
    marks.last_read_round_count.store(c.count_then);
    detection_statics().round_count.store(c.count_now);
    reconcile_round_history(3, 2);
    EXPECT_TRUE(logs_.contains(c.verdict));
  }
}

TEST_F(RoundLedgerTest, LedgerObservationLine) {
  // With no marks stored and no report score, each missing value is printed as "-" while the
  // report's round is still shown.
  EXPECT_EQ(log_ledger_observation(12, std::nullopt),
            "[FINALIZE] defter-gözlem (yalnız log, DK1/H6): en büyük TUR N (≥2 ardışık okuma)=- · tek okuma en büyük "
            "TUR N=- · rapor round=12 · son ★=- ↔ rapor skoru=- (★−rapor -) · ★ yaşı=- · politikaya sunulmamış son ★=-");

  auto& marks = ScoreMarks::instance();
  marks.round_read_repeated_max.store(11);
  marks.round_read_single_max.store(13);
  marks.last_read_packed.store(pack_score(6, 5));
  marks.last_read_ms.store(mono_now());
  marks.last_read_round_count.store(10);
  marks.pending_observation.store(pack_score(7, 5));
  marks.committed_score_packed.store(pack_score(6, 5));
  detection_statics().round_count.store(12);
  // Must follow the time stamp above, as it creates the reading's age; 4900 ms is printed as 4
  // whole seconds.
  advance_ms(4'900);
  // The differences are reading minus report: 11 - 12 = -1 for the rounds, and 6-5 against 7-5
  // gives -1/+0. The age in rounds is 12 - 10 = 2. The pending 7-5 is listed because it differs
  // from the committed 6-5.
  EXPECT_EQ(log_ledger_observation(12, ReportScore{7, 5}),
            "[FINALIZE] defter-gözlem (yalnız log, DK1/H6): en büyük TUR N (≥2 ardışık okuma)=11 (TUR−rapor -1) · tek "
            "okuma en büyük TUR N=13 · rapor round=12 · son ★=6-5 ↔ rapor skoru=7-5 (★−rapor -1/+0) · ★ yaşı=2 round / "
            "4 sn · politikaya sunulmamış son ★=7-5");

  marks.pending_observation.store(pack_score(6, 5));  // equals the committed score
  EXPECT_NE(log_ledger_observation(12, ReportScore{7, 5}).find("politikaya sunulmamış son ★=-"), std::string::npos);
}

}  // namespace
}  // namespace orvek::detection
