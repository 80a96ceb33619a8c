/*
 * Checks how the spectator prompt is recognised and how the watched player's name is taken from
 * it. The word matchers work on text alone; read_spectating goes through up to three regions and
 * stops at the first usable name, while read_spectator_strip reads two strips and returns their
 * joined text with a verdict. Queued texts stand in for the engine's output, and call counts show
 * how far a reader went. The readers also book their calls under a category in the OCR budget,
 * unless an outer reader has already set one.
 */
#include "ocr/observer_strip.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "ocr/ocr_budget.h"
#include "ocr/scripted_ocr_engine.h"

namespace orvek::ocr {
namespace {

// The two flags belong to separate matchers and may differ for the same text, so a row states
// both.
struct MatchCase {
  const char* name;
  const char* text;
  bool spectate;
  bool switch_player;
};

// The native phrases are matched on text only: the installed models cannot
// read Cyrillic, Japanese or Korean.
TEST(SpectateWords, MatchersTable) {
  // Turkish capitals are folded before matching, whereas Cyrillic capitals are not, so
  // "НАБЛЮДЕНИЕ" fails where the lower-case word succeeds. Misread and cut forms such as
  // "de6istir" or "witch pl" are known only to the switch matcher. That matcher also refuses chat
  // lines, so a player typing the prompt does not trigger it; a colon alone is not enough to make
  // a chat line, as "bas: b oyuncu" shows.
  const MatchCase cases[] = {
      {"observing", "observing player", true, false},
      {"turkish prompt in capitals", "OYUNCU DEĞİŞTİR", true, true},
      {"turkish prompt in mixed case", "Oyuncu Değiştir", true, true},
      {"switch player", "switch player [f]", true, true},
      {"izleniyor", "İZLENİYOR", true, false},
      {"portuguese", "trocar jogador", true, false},
      {"german", "spieler wechseln", true, false},
      {"french", "changer de joueur", true, false},
      {"russian lower case", "наблюдение", true, false},
      {"russian upper case is not lowered", "НАБЛЮДЕНИЕ", false, false},
      {"russian switch player", "сменить игрока", true, false},
      {"japanese", "観戦中", true, false},
      {"japanese switch", "プレイヤー変更", true, false},
      {"korean", "관전", true, false},
      {"korean switch", "선수 변경", true, false},
      {"g read as a six", "oyuncu de6istir", false, true},
      {"u read as ij", "oyijncu", false, true},
      {"cut switch prompt", "witch pl", false, true},
      {"team chat line", "(team) ali: oyuncu degistir", true, false},
      {"name colon message", "ali: oyuncu degistir", true, false},
      {"buy prompt with a colon is no chat", "bas: b oyuncu", false, true},
      {"nothing", "spike planted", false, false},
      {"empty", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_spectate_words(c.text), c.spectate);
    EXPECT_EQ(match_switch_player_words(c.text), c.switch_player);
  }
}

class SpectatingReaderTest : public ::testing::Test {
 protected:
  capture::CaptureFrame frame_{1920, 1080, std::vector<std::uint8_t>(1920u * 1080u * 4u, 20)};
  // Serves the tests that need one script. The table tests open a session of their own for a row,
  // so that texts left over and calls counted in one row do not reach the next.
  test::ScriptedOcrSession session_;
};

struct NameCase {
  const char* name;
  // Texts in the order in which the regions are read. There may be fewer than three; the regions
  // beyond the list then yield no name but still count as calls.
  std::vector<std::string> region_texts;
  std::optional<std::string> watched;
  std::size_t calls;
};

TEST_F(SpectatingReaderTest, NameTable) {
  // The name is the first word after the keyword, with punctuation before it skipped: "observing
  // -- player_one 12" gives "player_one". When a text holds two keywords, their order in the
  // keyword list decides, not their place in the text, so "izleniyor alice" beats the earlier
  // "spectating bob". A name of 21 bytes is refused and not shortened to 20, and a refused name
  // sends the reader on to the next region.
  const NameCase cases[] = {
      {"punctuation before the name", {"observing  -- player_one 12"}, "player_one", 1},
      {"keyword at the end, next region", {"izleniyor", "izleniyor jett-fan"}, "jett-fan", 2},
      {"list order beats text order", {"spectating bob izleniyor alice"}, "alice", 1},
      {"one-character name refused", {"observing x", "", "observing kim"}, "kim", 3},
      {"21-byte name refused", {"observing abcdefghijklmnopqrstu"}, std::nullopt, 3},
      {"20-byte name accepted", {"observing abcdefghijklmnopqrst"}, "abcdefghijklmnopqrst", 1},
      {"overlay text skipped", {"orvek aktif observing bob", "observing bob"}, "bob", 2},
      {"no keyword anywhere", {"spike planted", "round 3", "ammo 25"}, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedOcrSession session;
    for (const auto& text : c.region_texts) session.engine().then_text(text);
    EXPECT_EQ(read_spectating(frame_), c.watched);
    EXPECT_EQ(session.engine().calls().size(), c.calls);
  }
}

TEST_F(SpectatingReaderTest, NameIsLoggedOnlyCleaned) {
  session_.engine().then_text("observing zorblax");
  log::LogCapture logs;
  EXPECT_EQ(read_spectating(frame_), "zorblax");
  // The name is replaced by a form starting with "<ad#", so that a log can be passed on without
  // the player's name.
  EXPECT_TRUE(logs.contains("[OCR-SPECTATE] watching '<ad#"));
  EXPECT_FALSE(logs.contains("zorblax"));
}

TEST_F(SpectatingReaderTest, CountedAsSpectateAndCategoryRestored) {
  session_.engine().then_text("observing bob");
  (void)read_spectating(frame_);
  (void)read_spectator_strip(frame_);
  const auto totals = ocr_total_counters();
  // The name is found in the first region, which is one call, and the strip reader makes two: 1 +
  // 2 = 3.
  EXPECT_EQ(totals[static_cast<std::size_t>(OcrProbeCategory::spectate)].calls, 3u);
  // An outer reader's category is kept.
  {
    const ScopedOcrCategory outer(OcrProbeCategory::banner);
    (void)read_spectator_strip(frame_);
  }
  // Both strip calls went to banner, and the spectate count stays at the 3 reached before.
  EXPECT_EQ(ocr_total_counters()[static_cast<std::size_t>(OcrProbeCategory::banner)].calls, 2u);
  EXPECT_EQ(ocr_total_counters()[static_cast<std::size_t>(OcrProbeCategory::spectate)].calls, 3u);
}

struct StripCase {
  const char* name;
  const char* a;
  const char* b;
  SpectatorStripReading expected;
};

TEST_F(SpectatingReaderTest, StripTable) {
  // The rows keep only a pointer into this string, so it has to outlive the table. Joined with the
  // blank and an empty second strip it is 202 bytes long.
  const std::string long_text(201, 'a');
  // The strips are joined with one blank even if one of them is empty, which leaves " switch
  // player" with a leading and "observing " with a trailing blank. Only when both are empty is
  // there no text, and the verdict then names both strips. Overlay and garbage verdicts also come
  // without text, so a caller cannot match words in a refused reading.
  const StripCase cases[] = {
      {"both strips", "observing", "oyuncu degistir", {"observing oyuncu degistir", "ok"}},
      {"only strip b", "", "switch player", {" switch player", "ok"}},
      {"only strip a", "observing", "", {"observing ", "ok"}},
      {"neither", "", "", {std::nullopt, "a=None b=None"}},
      {"overlay", "orvek aktif", "x", {std::nullopt, "overlay"}},
      {"developer screen", "npm install", "x", {std::nullopt, "garbage"}},
      {"too long when joined", long_text.c_str(), "", {std::nullopt, "garbage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedOcrSession session;
    session.engine().then_text(c.a);
    session.engine().then_text(c.b);
    EXPECT_EQ(read_spectator_strip(frame_), c.expected);
    // The second strip is read even when the first one already holds overlay text, so the cost is
    // two calls in these rows.
    EXPECT_EQ(session.engine().calls().size(), 2u);
  }
}

TEST_F(SpectatingReaderTest, EngineNotReady) {
  test::ScriptedOcrSession::drop_engine();
  // A missing engine has a verdict of its own, which keeps it apart from two strips that were read
  // and found empty.
  EXPECT_EQ(read_spectator_strip(frame_), (SpectatorStripReading{std::nullopt, "ocr-yok"}));
  EXPECT_EQ(read_spectating(frame_), std::nullopt);
  EXPECT_TRUE(session_.engine().calls().empty());
}

}  // namespace
}  // namespace orvek::ocr
