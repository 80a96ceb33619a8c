// The round-history text, the enemy agents and the economy label of an AI
// request.
#include "detection/round_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection/record_fixture.h"

namespace orvek::detection {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Short builders so that a ledger reads as one line per round.
RoundRecord won(std::uint32_t round) {
  // won, lost and unknown make a base record; died, timed and ult take a record by value and
  // return it changed. They can therefore be nested, as in died(lost(3), "killed by jett", "mid").
  RoundRecord record;
  record.round_index = round;
  record.result_known = true;
  record.won = true;
  return record;
}
RoundRecord lost(std::uint32_t round, std::string side = {}) {
  RoundRecord record;
  record.round_index = round;
  // won keeps its default of false. The known result is what makes this a loss; unknown() leaves
  // it unset, so its round counts as neither won nor lost.
  record.result_known = true;
  record.side = std::move(side);
  return record;
}
RoundRecord unknown(std::uint32_t round) {
  RoundRecord record;
  record.round_index = round;
  return record;
}
RoundRecord died(RoundRecord record, std::string killer, std::string place, std::string direction = {}) {
  record.died = true;
  // This is the whole kill text and not a bare name; the renderer has to extract the name from it.
  record.killer = std::move(killer);
  record.death_position = std::move(place);
  record.death_direction = std::move(direction);
  return record;
}
RoundRecord timed(RoundRecord record, std::string timing) {
  // The timing belongs to a death, so the record is marked as one. Killer and place stay empty,
  // which keeps the place patterns out of these rows.
  record.died = true;
  record.death_timing = std::move(timing);
  return record;
}
RoundRecord ult(RoundRecord record) {
  record.died = true;
  record.ult_ready = true;
  return record;
}

TEST(KillerNameTest, TakesTheLettersAfterTheFirstBy) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The name is lower-cased and ends at the first character that is not a letter, so "kay/o" gives
  // "kay" and "2pac" gives nothing. With two "by" the first one counts, and without any the result
  // is empty.
  const Case cases[] = {
      {"killed by jett", "jett"},
      {"Killed By JETT", "jett"},
      {"killed by kay/o", "kay"},
      {"killed by sova by omen", "sova"},
      {"killed by 2pac", ""},
      {"killed jett", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(killer_name_of(c.text), c.expected);
  }
}

TEST(RoundHistoryTextTest, RendersTheMatchPatterns) {
  struct Case {
    const char* name;
    std::vector<RoundRecord> ledger;
    std::string agent;
    // Empty means no text at all: the header with its counts appears only when at least one
    // pattern follows it.
    std::string expected;
  };
  // The first row traced: deaths in 2, 3 and 5 and losses in 3 to 6 give "6 round, 3 ölüm, 4
  // kayıp". All three deaths share jett and mid, and the last four rounds are lost, so two
  // patterns are joined by a bar. Two deaths suffice for a killer, direction or ultimate pattern,
  // while timing patterns and the losing streak need three. A line about attack or defence losses
  // replaces the streak line, and a last round of unknown result ends the streak.
  const Case cases[] = {
      {"one killer at one place, then a losing streak",
       {won(1), died(won(2), "killed by jett", "mid"), died(lost(3), "killed by jett", "mid"), lost(4),
        died(lost(5), "killed by jett", "mid"), lost(6)},
       "",
       "Geçmiş (6 round, 3 ölüm, 4 kayıp): Jett 3 kez mid bölgesinden öldürdü (R2, R3, R5) | Son 4 round üst "
       "üste kaybedildi"},
      {"one record says nothing whatever it holds", {died(lost(1), "killed by jett", "mid")}, "", ""},
      {"an empty ledger", {}, "", ""},
      {"places differing in case form one group",
       {died(won(1), "killed by jett", "Mid"), died(won(2), "killed by jett", "mid")},
       "",
       "Geçmiş (2 round, 2 ölüm, 0 kayıp): Jett 2 kez mid bölgesinden öldürdü (R1, R2)"},
      {"one killer at two places forms no group",
       {died(won(1), "killed by jett", "mid"), died(won(2), "killed by jett", "a site")},
       "",
       ""},
      {"a killer name under 3 letters forms no group",
       {died(won(1), "killed by yo", "mid"), died(won(2), "killed by yo", "mid")},
       "",
       ""},
      {"killer groups keep the order of their first death",
       {died(won(1), "killed by sova", "a site"), died(won(2), "killed by omen", "mid"),
        died(won(3), "killed by omen", "mid"), died(won(4), "killed by sova", "a site")},
       "",
       "Geçmiş (4 round, 4 ölüm, 0 kayıp): Sova 2 kez a site bölgesinden öldürdü (R1, R4) | Omen 2 kez mid "
       "bölgesinden öldürdü (R2, R3)"},
      {"place and direction, with none and empty directions left out",
       {died(won(1), "", "B Main", "Left"), died(won(2), "", "b main", "left"), died(won(3), "", "b main", "none"),
        died(won(4), "", "b main", "")},
       "",
       "Geçmiş (4 round, 4 ölüm, 0 kayıp): b main bölgesinde 2x left açısından vuruluyorsun"},
      {"deaths with the ultimate ready",
       {ult(won(1)), won(2), ult(won(3))},
       "sova",
       "Geçmiş (3 round, 2 ölüm, 0 kayıp): 2 round ult HAZIR halde öldün (R1, R3) — ulti'yi harcamadan tutma"},
      {"one death with the ultimate ready says nothing", {ult(won(1)), won(2)}, "sova", ""},
      {"three early deaths",
       {timed(won(1), "early"), timed(won(2), "late"), timed(won(3), "early"), timed(won(4), "early")},
       "",
       "Geçmiş (4 round, 4 ölüm, 0 kayıp): 3 round erken/entry'de öldün (R1, R3, R4) — ilk kontağı agresif alma, "
       "info topla"},
      {"three late deaths",
       {timed(won(1), "late"), timed(won(2), "late"), timed(won(3), "late")},
       "",
       "Geçmiş (3 round, 3 ölüm, 0 kayıp): 3 round geç/post-plant aşamada öldün (R1, R2, R3) — retake/plant "
       "sonrası pozisyonu sağlamlaştır"},
      {"a timing not exactly early is not counted",
       {timed(won(1), "Early"), timed(won(2), "early"), timed(won(3), "early")},
       "",
       ""},
      {"attack losses without places leave the streak out",
       {won(1), lost(2, "attacking"), lost(3, "attacking"), lost(4, "attacking"), lost(5, "attacking")},
       "",
       "Geçmiş (5 round, 0 ölüm, 4 kayıp): Saldırıda 4 round kayıp"},
      {"attack losses at one place",
       {died(lost(1, "attacking"), "", "A Main"), died(lost(2, "attacking"), "", "a main"), lost(3, "attacking"),
        won(4)},
       "",
       "Geçmiş (4 round, 2 ölüm, 3 kayıp): Saldırıda 3 round kayıp — a main'de 2 kez sıkıştın"},
      {"defence losses at one place",
       {died(lost(1, "defending"), "", "b site"), died(lost(2, "defending"), "", "b site"),
        died(lost(3, "defending"), "", "mid"), won(4)},
       "",
       "Geçmiş (4 round, 3 ölüm, 3 kayıp): Savunmada 3 round kayıp — b site sürekli düşüyor (2 kez)"},
      {"defence losses scattered over places",
       {died(lost(1, "defending"), "", "a site"), died(lost(2, "defending"), "", "b site"), lost(3, "defending"),
        won(4)},
       "",
       "Geçmiş (4 round, 2 ölüm, 3 kayıp): Savunmada 3 round kayıp"},
      {"a side not spelt exactly is no side", {lost(1, "Attacking"), lost(2, "Attacking"), lost(3, "Attacking")},
       "",
       "Geçmiş (3 round, 0 ölüm, 3 kayıp): Son 3 round üst üste kaybedildi"},
      {"a backfilled round of unknown result at the end stops the streak",
       {lost(1), lost(2), lost(3), unknown(4)},
       "",
       ""},
      {"two losses are no streak", {won(1), lost(2), lost(3)}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The overload with arguments depends on the ledger and the agent alone, so these rows need no
    // record fixture.
    EXPECT_EQ(render_round_history_text(c.ledger, c.agent), c.expected);
  }
}

// Needed from here on for the shared match record and the captured log.
class RoundHistoryRecordTest : public RecordTest {};

TEST_F(RoundHistoryRecordTest, ExemptAgentsGetNoUltimateLineWhateverTheirCase) {
  // Two ready deaths are just enough for the ultimate line and for no other pattern, so an empty
  // text can only come from the exemption.
  const std::vector<RoundRecord> ledger = {ult(won(1)), ult(won(2))};
  for (const char* agent : {"Jett", "jett", "CHAMBER", "iso"}) {
    SCOPED_TRACE(agent);
    // Otherwise the line logged for the previous agent would satisfy the checks of this one.
    logs_.clear();
    EXPECT_EQ(render_round_history_text(ledger, agent), "");
    EXPECT_TRUE(logs_.contains("[PATTERN] ult-hazır satırı ATLANDI — '"));
    EXPECT_TRUE(logs_.contains("muaf (kendine-dönük dövüş ult'u)"));
  }
  // Fewer than two ready deaths is not worth a log line.
  logs_.clear();
  EXPECT_EQ(render_round_history_text({ult(won(1)), won(2)}, "jett"), "");
  EXPECT_FALSE(logs_.contains("[PATTERN]"));
}

TEST_F(RoundHistoryRecordTest, ReadsTheLedgerAndAgentOfTheRecord) {
  edit([](MatchContext& context) {
    context.agent = "Jett";
    // Two ready deaths again. Jett is exempt and gives an empty text; changing nothing but the
    // agent below brings the line out, which shows that both agent and ledger are taken from the
    // record.
    context.round_ledger = {ult(won(1)), ult(lost(2))};
  });
  EXPECT_EQ(render_round_history_text(), "");
  edit([](MatchContext& context) { context.agent = "sova"; });
  EXPECT_EQ(render_round_history_text(),
            "Geçmiş (2 round, 2 ölüm, 1 kayıp): 2 round ult HAZIR halde öldün (R1, R2) — ulti'yi harcamadan tutma");
}

TEST_F(RoundHistoryRecordTest, DamagedRecordGivesEmptyTexts) {
  // Intact, this record would yield a streak of three losses and one enemy name, so the empty
  // results below are due to the damage.
  edit([](MatchContext& context) {
    context.recent_agent_reads = {"omen"};
    context.round_ledger = {lost(1), lost(2), lost(3)};
  });
  // Comes after the edit, since the contents have to be in place before the record is damaged.
  poison_record();
  EXPECT_EQ(render_round_history_text(), "");
  EXPECT_THAT(summarize_history_for_ai(), IsEmpty());
}

TEST_F(RoundHistoryRecordTest, EnemyListTakesTheRosterThenTheKillers) {
  struct Case {
    const char* name;
    std::string agent;
    std::vector<std::string> roster;
    std::vector<RoundRecord> ledger;
    std::vector<std::string> expected;
  };
  // Roster names come first in their order, then killers in ledger order, skipping repeats, the
  // player's own agent and names as short as "yo". In the row that fills up, omen and sova are
  // followed by fade, viper and skye; sage is the player, and neon would be the sixth. A roster of
  // six is itself cut to five, which leaves no room for a killer.
  const Case cases[] = {
      {"roster then killers, no name twice",
       "jett",
       {"omen", "sova"},
       {died(lost(1), "killed by sova", ""), died(lost(2), "killed by reyna", ""), lost(3)},
       {"omen", "sova", "reyna"}},
      {"never the player's own agent",
       "jett",
       {"jett", "omen"},
       {died(lost(1), "killed by jett", "mid"), died(lost(2), "killed by yo", "mid")},
       {"omen"}},
      {"at most five names, roster first",
       "",
       {"omen", "sova", "fade", "viper", "skye", "neon"},
       {died(lost(1), "killed by reyna", "")},
       {"omen", "sova", "fade", "viper", "skye"}},
      {"killers fill up to five",
       "sage",
       {"omen", "sova"},
       {died(lost(1), "killed by fade", ""), died(lost(2), "killed by sage", ""),
        died(lost(3), "killed by viper", ""), died(lost(4), "killed by skye", ""),
        died(lost(5), "killed by neon", "")},
       {"omen", "sova", "fade", "viper", "skye"}},
      {"nothing known", "", {}, {lost(1)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets all three fields in each row, so nothing of the row before remains.
    edit([&](MatchContext& context) {
      context.agent = c.agent;
      context.recent_agent_reads = c.roster;
      context.round_ledger = c.ledger;
    });
    EXPECT_EQ(summarize_history_for_ai(), c.expected);
  }
}

TEST(EconomyLabelTest, StatedEconomyOrRankedPistolRound) {
  struct Case {
    const char* name;
    const char* economy;
    const char* mode;
    std::uint32_t round;
    // The total counts only if the score was parsed and is recent, and a counterless mode title
    // seen recently rules the pistol label out. Three rows flip one of these flags each, starting
    // from the passing 6-6 row.
    bool score_parsed;
    std::uint32_t score_total;
    bool score_recent;
    bool mode_title_recent;
    const char* expected;
  };
  // A stated economy is returned trimmed, whatever the mode; blank or "unknown" counts as not
  // stated. Then only round 1 at total 0 or round 13 at total 12 in a ranked mode is a pistol
  // round. At 7-6 the total is 13, which does not fit round 13, so the counter and the score
  // disagree and no label is given. Round 2 at total 1 does agree, but it is no pistol round.
  const Case cases[] = {
      {"stated economy as it is, trimmed", "  full buy ", "swiftplay", 5, false, 0, false, false, "full buy"},
      {"unknown is no economy", "unknown", "competitive", 4, true, 3, true, false, ""},
      {"second pistol at 6-6", "", "competitive", 13, true, 12, true, false, "pistol"},
      {"second pistol, unrated, white space around mode", " ", " unrated ", 13, true, 12, true, false, "pistol"},
      {"first pistol at 0-0", "unknown", "competitive", 1, true, 0, true, false, "pistol"},
      {"round 13 at 7-6", "", "competitive", 13, true, 13, true, false, ""},
      {"round 1 at 1-0", "", "competitive", 1, true, 1, true, false, ""},
      {"swiftplay has no such pistol", "", "swiftplay", 13, true, 12, true, false, ""},
      {"score not parsed", "", "competitive", 13, false, 12, true, false, ""},
      {"score not recent", "", "competitive", 13, true, 12, false, false, ""},
      {"counterless title seen recently", "", "competitive", 13, true, 12, true, true, ""},
      {"any other round", "", "competitive", 2, true, 1, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(economy_label_for_round(c.economy, c.mode, c.round, c.score_parsed, c.score_total, c.score_recent,
                                      c.mode_title_recent),
              c.expected);
  }
}

}  // namespace
}  // namespace orvek::detection
