/*
 * Checks the compact status line made from capture counters and the small formatters for memory,
 * latency and tick times. build_health_summary turns counters into a main piece A and two tail
 * pieces B and C, and fit_health_summary joins what fits into 64. A final summary gives up eight
 * of these for the mark " partial". The fitting rules are tested with hand-made pieces first, then
 * through the counters.
 */
#include "capture/health_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek::capture {
namespace {

// The fill constructor of std::string repeats a single char, which cannot hold a letter of several
// bytes such as ş.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(HealthSummaryTest, FitsTheTailPiecesIntoTheLimit) {
  struct Case {
    const char* name;
    std::string a, b, c;
    bool is_final;
    std::string expected;
  };
  const std::string a50(50, 'a');
  const std::string a60(60, 'a');
  // C has priority over B. With A at 50, B at 12 and C at 9, either tail would fit alone (62 or
  // 59), but not both (71), and C is kept. B gets the room when C is too long: 50 + 15 = 65. In a
  // final summary 56 remain, so even 50 + 9 = 59 drops a tail.
  const Case cases[] = {
      {"all fit", "wgc oen", " x1/2/3/4", " t1/2/3+4", false, "wgc oen x1/2/3/4 t1/2/3+4"},
      {"only C fits", a50, " x10/20/30/4", " t1/2/3+4", false, a50 + " t1/2/3+4"},
      {"only B fits", a50, " x1/2/3/4", " t100/200/300+4", false, a50 + " x1/2/3/4"},
      {"B and C exactly fill the room", std::string(46, 'a'), " x1/2/3/4", " t1/2/3+4", false,
       std::string(46, 'a') + " x1/2/3/4 t1/2/3+4"},
      {"long A drops both and is cut", std::string(70, 'a'), " x1", " t1", false, std::string(64, 'a')},
      {"final has less room", a50, " x1/2/3/4", " t1/2/3+4", true, a50 + " partial"},
      {"final A is cut before the mark", a60, " x1", " t1", true, std::string(56, 'a') + " partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_health_summary(c.a, c.b, c.c, c.is_final), c.expected);
  }
}

TEST(HealthSummaryTest, CutsWholeCharactersOfMultiByteText) {
  // 70 characters in 130 bytes: the first 64 characters stay, no letter is split.
  const std::string mixed = std::string(10, 'x') + repeat("ş", 60);
  EXPECT_EQ(fit_health_summary(mixed, " x1", " t1", false), std::string(10, 'x') + repeat("ş", 54));
  // Over the limit in bytes but not in characters: the text stays whole.
  const std::string turkish = repeat("ş", 40);
  // The tails are dropped although 40 + 3 characters would fit: the 40 letters take 80 bytes, and
  // that already exceeds the room for tails. The cut itself counts characters, so the text
  // survives whole.
  EXPECT_EQ(fit_health_summary(turkish, " x1", " t1", false), turkish);
  // The four kept characters take one, two, three and four bytes in UTF-8.
  EXPECT_EQ(first_characters("aş€😀b", 4), "aş€😀");
  EXPECT_EQ(first_characters("ab", 5), "ab");
}

TEST(HealthSummaryTest, BuildsThePiecesFromTheCounters) {
  HealthCounts counts;
  counts.capture_path = 1;
  counts.banner_misses = 12;
  counts.banner_hits = 3;
  counts.score_promotions = 5;
  counts.score_pairs_found = 40;
  counts.score_pair_reads = 44;
  counts.no_frame_ticks = 2;
  counts.timer_hits_wide = 20;
  counts.timer_hits_tight = 18;
  counts.timer_hits_medium = 3;
  counts.medium_variant_rescues = 15;
  EXPECT_EQ(build_health_summary(counts, "en", "7 - 5", false), "wgc oen b12/3 s5+0/p40/a44 p0 7-5 x0/2/0/0 t20/18/3+15");

  // A long score text pushes both tail pieces out, then A is cut; the mark follows.
  const std::string summary = build_health_summary(counts, "en", std::string(40, '9'), true);
  EXPECT_EQ(summary.size(), 64u);
  // A is 30 characters of counters plus 40 nines, 70 in all. It is cut to 56, which leaves 26
  // nines, and the 8 characters of the mark bring it to 64.
  EXPECT_TRUE(summary.ends_with(std::string(10, '9') + " partial")) << summary;
  EXPECT_EQ(summary.find(" x"), std::string::npos);

  // A path number without a name of its own reads as none.
  counts.capture_path = 7;
  EXPECT_TRUE(build_health_summary(counts, "no", "?-?", false).starts_with("none ono b12/3"));
}

TEST(HealthSummaryTest, FormatsMemoryLatencyAndTickTimes) {
  // Sizes are rounded down to whole megabytes: one byte below 100 MB gives 99.
  EXPECT_EQ(format_memory_text(platform::ProcessMemory{300u << 20, (512u << 20) + 5, (100u << 20) - 1}),
            " ws=300MB peak=512MB priv=99MB");
  EXPECT_EQ(format_memory_text(fail("memory_query_failed")), " ws=? peak=? priv=?");
  EXPECT_EQ(format_capture_latency_text(0, 9, 9), " wgc_age_ms=-");
  EXPECT_EQ(format_capture_latency_text(57, 12, 40), " wgc_age_ms=12/40 n=57");
  EXPECT_EQ(format_tick_time_text(0, 0, 0), " tick_ms=-");
  // The mean is an integer division, 1001 / 4 = 250. A count of zero prints a dash, which also
  // avoids dividing by zero.
  EXPECT_EQ(format_tick_time_text(1001, 400, 4), " tick_ms=250/400 n=4");
}

}  // namespace
}  // namespace orvek::capture
