/*
 * Checks how round results that arrive late are carried into a waiting card and into the round
 * rows. Each pass of apply_score_retro_results gets the current time in milliseconds, moves the
 * queued results into a pending list and then edits the card and the rows through LateResultPeers.
 * An entry leaves the list when a row of its round is found or when it is too old; the card alone
 * does not use it up. FakePeers keeps all of this as plain data, so a test can set it, damage a
 * lock and read the result.
 */
#include "capture/late_round_results.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/log_capture.h"

namespace orvek::capture {
namespace {

struct Card {
  std::uint32_t round = 0;
  std::string result_text;
  bool won = false;
  std::string score_text;
};

struct Row {
  std::uint32_t round = 0;
  std::string result_text;
};

// The rules' queue, the waiting card and the round rows as plain records.
class FakePeers final : public LateResultPeers {
 public:
  std::vector<PendingRoundResult> queue;
  std::optional<Card> card;
  std::vector<Row> rows;
  // While a flag is set, the matching edit call returns false without running its callback.
  bool card_lock_damaged = false;
  bool rows_lock_damaged = false;

  // Empties the queue while handing it over, so each result is delivered once and a later pass
  // does not add it again.
  std::vector<PendingRoundResult> take_pending_rows() override { return std::exchange(queue, {}); }
  bool edit_held_card(const std::function<void(WaitingCardView*)>& edit) override {
    if (card_lock_damaged) return false;
    if (!card) {
      // No waiting card is a normal state, reported as a null view with a true return. False is
      // kept for a damaged lock.
      edit(nullptr);
      return true;
    }
    // The tests read the edits back from card, so the view has to refer to its fields and not hold
    // copies.
    WaitingCardView view{card->round, card->result_text, card->won, card->score_text};
    edit(&view);
    return true;
  }
  bool edit_round_rows(const std::function<void(std::span<RoundRowView>)>& edit) override {
    if (rows_lock_damaged) return false;
    // The views live only for the duration of edit, so the callback must not keep the span.
    std::vector<RoundRowView> views;
    for (Row& row : rows) views.push_back(RoundRowView{row.round, row.result_text});
    edit(views);
    return true;
  }
};

class LateRoundResultsTest : public ::testing::Test {
 protected:
  // Puts the result on the peers' side only; it reaches results_ with the next pass.
  void queue(std::uint32_t round, bool won, std::string score) {
    peers_.queue.push_back(PendingRoundResult{round, won, std::move(score)});
  }

  FakePeers peers_;
  LateRoundResults results_{peers_};
  log::LogCapture capture_;
};

TEST_F(LateRoundResultsTest, WaitingCardWithAnOpenResultTakesTheLateResult) {
  struct Case {
    const char* name;
    const char* card_result;
    bool won;
    const char* expected_result;
  };
  const Case cases[] = {
      {"unknown becomes win", "unknown", true, "win"},
      {"empty becomes loss", "", false, "loss"},
      {"decided card is left alone", "loss", true, "loss"},
      {"capital Unknown counts as decided", "Unknown", true, "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The card does not use up an entry, so without this reset the round 7 result of the previous
    // case would still be pending and could change the next card.
    results_.reset_for_test();
    capture_.clear();
    peers_.card = Card{7, c.card_result, false, "6-6"};
    queue(7, c.won, "7-6");
    results_.apply_score_retro_results(10'000);
    EXPECT_EQ(peers_.card->result_text, c.expected_result);
    // A case counts as applied when the expected text differs from the initial one. "loss" stays
    // "loss" although a win was queued, so score, won flag and log must stay untouched too.
    const bool applied = std::string(c.expected_result) != c.card_result;
    EXPECT_EQ(peers_.card->score_text, applied ? "7-6" : "6-6");
    EXPECT_EQ(peers_.card->won, applied && c.won);
    EXPECT_EQ(capture_.count("[PREFETCH]"), applied ? 1u : 0u);
    EXPECT_EQ(results_.pending().size(), 1u) << "the card does not consume the entry; no row exists yet";
  }
  results_.reset_for_test();
  peers_.card = Card{7, "unknown", false, "6-6"};
  queue(7, true, "7-6");
  results_.apply_score_retro_results(10'000);
  EXPECT_TRUE(capture_.contains(
      "[PREFETCH] round 7, bekleyen kart başlığı SCORE-RETRO ile 'unknown' → 'win' (skor '6-6' → '7-6'; AI dönünce "
      "bu başlıkla çizilir — DT2)"));
}

TEST_F(LateRoundResultsTest, CardForAnotherRoundIsUntouched) {
  peers_.card = Card{8, "unknown", false, "6-6"};
  queue(7, true, "7-6");
  results_.apply_score_retro_results(10'000);
  EXPECT_EQ(peers_.card->result_text, "unknown");
}

TEST_F(LateRoundResultsTest, RowsTakeOpenResultsAndOnlyTheLaterRowOfARoundCounts) {
  // Round 4 has no queued result and stands by. Round 6 is already decided, so its entry is
  // dropped without a log line, which leaves two [REPORT] lines, for rounds 3 and 5.
  peers_.rows = {{3, "unknown"}, {4, "loss"}, {5, ""}, {5, "unknown"}, {6, "win"}};
  queue(3, true, "3-1");
  queue(5, false, "3-3");
  queue(6, false, "3-4");
  results_.apply_score_retro_results(10'000);
  EXPECT_EQ(peers_.rows[0].result_text, "win");
  EXPECT_EQ(peers_.rows[2].result_text, "") << "the earlier row of round 5 is not examined";
  EXPECT_EQ(peers_.rows[3].result_text, "loss");
  EXPECT_EQ(peers_.rows[4].result_text, "win") << "a decided row keeps its result";
  EXPECT_TRUE(results_.pending().empty()) << "applied and decided entries are both dropped";
  EXPECT_TRUE(capture_.contains(
      "[REPORT] round 3 satırı SCORE-RETRO sonucu: 'unknown' → 'win' (DT2; kart 'sonuç bilinmiyor' çizilmişti)"));
  EXPECT_EQ(capture_.count("[REPORT]"), 2u);
}

TEST_F(LateRoundResultsTest, EntryWaitsForItsRowUpToThreeMinutes) {
  queue(9, true, "9-4");
  queue(10, false, "9-5");
  results_.apply_score_retro_results(1'000);
  ASSERT_EQ(results_.pending().size(), 2u);
  // The last field is the time of the pass that took the entry, and the age is counted from there.
  EXPECT_EQ(results_.pending()[0], (LateRoundResult{"9-4", 9, true, 1'000}));

  // A card created later for round 9 still gets the result.
  peers_.card = Card{9, "unknown", false, ""};
  // At an age of 179'999 ms the entry is still alive, one millisecond before the limit.
  results_.apply_score_retro_results(1'000 + 179'999);
  EXPECT_EQ(peers_.card->result_text, "win");
  ASSERT_EQ(results_.pending().size(), 2u);

  // With the same time as before, only the new row can explain why round 9 leaves the list. Round
  // 10 has no row and stays.
  peers_.rows = {{9, "unknown"}};
  results_.apply_score_retro_results(1'000 + 179'999);
  EXPECT_EQ(peers_.rows[0].result_text, "win");
  ASSERT_EQ(results_.pending().size(), 1u);
  EXPECT_EQ(results_.pending()[0].round, 10u);

  results_.apply_score_retro_results(1'000 + 180'000);
  EXPECT_TRUE(results_.pending().empty()) << "dropped unapplied at 180000 ms of age";
}

// The age would be 100 - 500'000, which is negative. It must not wrap to a huge unsigned number
// and drop the entry.
TEST_F(LateRoundResultsTest, ClockBehindTheQueueTimeKeepsTheEntry) {
  queue(2, true, "2-0");
  results_.apply_score_retro_results(500'000);
  results_.apply_score_retro_results(100);
  EXPECT_EQ(results_.pending().size(), 1u);
}

TEST_F(LateRoundResultsTest, DamagedLocksSkipTheirStepOrThePass) {
  peers_.card = Card{4, "unknown", false, ""};
  peers_.rows = {{4, "unknown"}};
  peers_.card_lock_damaged = true;
  queue(4, true, "4-0");
  results_.apply_score_retro_results(1'000);
  EXPECT_EQ(peers_.card->result_text, "unknown");
  EXPECT_EQ(peers_.rows[0].result_text, "win") << "the rows are still reached";

  // The round 4 entry went with its row, although the card was out of reach, so the next count
  // starts from an empty list.
  peers_.card_lock_damaged = false;
  peers_.rows_lock_damaged = true;
  peers_.rows = {{5, "unknown"}};
  queue(5, false, "4-1");
  results_.apply_score_retro_results(2'000);
  EXPECT_EQ(results_.pending().size(), 1u) << "without the rows nothing is dropped";

  results_.poison_for_test();
  queue(6, true, "5-1");
  results_.apply_score_retro_results(3'000);
  // The result must stay with the peers, because it would be lost if it were taken while the list
  // cannot hold it.
  EXPECT_EQ(peers_.queue.size(), 1u) << "a damaged list takes nothing off the queue";

  results_.clear();
  results_.apply_score_retro_results(3'000);
  EXPECT_TRUE(peers_.queue.empty()) << "the between-match reset heals the list";
}

}  // namespace
}  // namespace orvek::capture
