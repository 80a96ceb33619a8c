/*
 * Checks the startup log lines and the flags behind them, using tables of inputs and exact
 * expected output. Switches go from environment variables and arguments through
 * read_startup_switches into startup_flags, and from there into the overlay and calibration dump
 * lines. The boot line is built from a version, an OS description and an executable path; the
 * update-age line from a stamp text, the running version and a time. Those inputs are passed in as
 * plain values, so the tests need no real stamp or clock.
 */
#include "app/startup_lines.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "services/switches.h"
#include "services/test_env.h"

namespace orvek::app {
namespace {

using Args = std::vector<std::string>;

// Neither byte can occur in well-formed UTF-8, so a variable holding them is present but can't be
// read as text.
const std::string kInvalidUtf8 = "\xff\xfe";

TEST(StartupSwitchesTest, SwitchCombinationsSetTheFlagsAndTheBannerLines) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Args args;
    // In order: native overlay hidden, DComp host on, calibration dump on.
    StartupFlags flags;
    const char* overlay_line;
    const char* dump_line;
  };
  const char* visible_fallback =
      "[ORVEK] native overlay: VISIBLE — webwin: yedek (yalniz DComp host ya da kopru basarisiz olursa); DComp host: "
      "etkin (setup'ta baslar)";
  const char* visible_primary =
      "[ORVEK] native overlay: VISIBLE — webwin: birincil (ORVEK_NO_DCOMP); DComp host: kapali (ORVEK_NO_DCOMP)";
  const char* hidden_host_on =
      "[ORVEK] native overlay: HIDDEN (widget-only) — webwin: kapali (ORVEK_HIDE_NATIVE_OVERLAY); DComp host: etkin "
      "(setup'ta baslar)";
  // Wanted when both variables are set. The line reports the host as off even though the host flag
  // stays true in that case.
  const char* hidden_host_off =
      "[ORVEK] native overlay: HIDDEN (widget-only) — webwin: kapali (ORVEK_HIDE_NATIVE_OVERLAY); DComp host: kapali "
      "(ORVEK_NO_DCOMP)";
  const char* dump_off = "[ORVEK] calibration dump: OFF";
  const char* dump_on = "[ORVEK] calibration dump: ON (score_crops/)";
  // Presence decides, not the value: "0" and an empty string both switch a variable on, while
  // invalid UTF-8 leaves it off. The dump needs only one of its two sources, so an unreadable
  // variable doesn't cancel the argument.
  const Case cases[] = {
      {"nothing set", {}, {"orvek"}, {false, true, false}, visible_fallback, dump_off},
      {"empty hide value hides", {{"ORVEK_HIDE_NATIVE_OVERLAY", ""}}, {"orvek"}, {true, true, false}, hidden_host_on,
       dump_off},
      {"hide set to 1", {{"ORVEK_HIDE_NATIVE_OVERLAY", "1"}}, {"orvek"}, {true, true, false}, hidden_host_on, dump_off},
      {"no-dcomp 0 still switches the host off", {{"ORVEK_NO_DCOMP", "0"}}, {"orvek"}, {false, false, false},
       visible_primary, dump_off},
      {"hide and no-dcomp keep the host flag", {{"ORVEK_HIDE_NATIVE_OVERLAY", "0"}, {"ORVEK_NO_DCOMP", ""}},
       {"orvek"}, {true, true, false}, hidden_host_off, dump_off},
      {"invalid UTF-8 counts as absent", {{"ORVEK_HIDE_NATIVE_OVERLAY", kInvalidUtf8}, {"ORVEK_NO_DCOMP", kInvalidUtf8}},
       {"orvek"}, {false, true, false}, visible_fallback, dump_off},
      {"dump variable set to 0", {{"ORVEK_DUMP_CALIBRATION", "0"}}, {"orvek"}, {false, true, true}, visible_fallback,
       dump_on},
      {"dump argument only", {}, {"orvek", "--dump-calibration"}, {false, true, true}, visible_fallback, dump_on},
      {"dump variable invalid, argument given", {{"ORVEK_DUMP_CALIBRATION", kInvalidUtf8}},
       {"orvek", "--dump-calibration"}, {false, true, true}, visible_fallback, dump_on},
      {"argument in capitals does not count", {}, {"orvek", "--DUMP-CALIBRATION"}, {false, true, false},
       visible_fallback, dump_off},
      {"everything at once", {{"ORVEK_HIDE_NATIVE_OVERLAY", ""}, {"ORVEK_NO_DCOMP", "1"}, {"ORVEK_DUMP_CALIBRATION", ""}},
       {"orvek", "--dump-calibration"}, {true, true, true}, hidden_host_off, dump_on},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, and filled before read_startup_switches runs, because that call
    // takes the variables as they are at that moment.
    services::ScopedTestEnv env;
    for (const auto& [name, value] : c.env) env->set(name, value);
    const StartupSwitches switches = read_startup_switches(c.args);
    const StartupFlags flags = startup_flags(switches);
    EXPECT_EQ(flags, c.flags);
    // The second argument comes from the raw switches, not from the flags. With both hide and
    // no-dcomp set, the host flag is still true, so a line built from it would wrongly say the
    // host is on.
    EXPECT_EQ(native_overlay_line(flags.native_overlay_hidden, switches.no_dcomp), c.overlay_line);
    EXPECT_EQ(calibration_dump_line(flags.calibration_dump), c.dump_line);
  }
}

// The command-line argument takes effect only through startup_flags. Code that asks
// services::sw::dump_calibration() directly sees the environment side alone and gets false here.
TEST(StartupSwitchesTest, TheArgumentLeavesTheReadersDumpSwitchOff) {
  services::ScopedTestEnv env;
  const Args args = {"orvek", "--dump-calibration"};
  EXPECT_TRUE(startup_flags(read_startup_switches(args)).calibration_dump);
  EXPECT_FALSE(services::sw::dump_calibration());
}

TEST(StartupSwitchesTest, TheDumpArgumentMustStandWholeAfterTheProgramPath) {
  struct Case {
    const char* name;
    Args args;
    bool found;
  };
  // The first element is skipped as the program path, so an empty list and a lone
  // "--dump-calibration" both give false. From the second element on, the match is exact: no
  // value, blank, prefix or other letter case is accepted.
  const Case cases[] = {
      {"no arguments at all", {}, false},
      {"program path only", {"orvek"}, false},
      {"the program path is never compared", {"--dump-calibration"}, false},
      {"after other arguments", {"orvek", "--verbose", "--dump-calibration"}, true},
      {"given twice", {"orvek", "--dump-calibration", "--dump-calibration"}, true},
      {"with something appended", {"orvek", "--dump-calibration=1"}, false},
      {"with a blank appended", {"orvek", "--dump-calibration "}, false},
      {"a prefix of it", {"orvek", "--dump-calib"}, false},
      {"in other letter case", {"orvek", "--Dump-Calibration"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_dump_calibration_arg(c.args), c.found);
  }
}

TEST(BootLineTest, OsTextFollowsWhatTheSystemTold) {
  struct Case {
    const char* name;
    platform::OsVersion version;
    const char* os;
  };
  // The build is required; without it the result is "bilinmiyor", however much else is known. A
  // revision follows after a dot and a release after a slash, each left out with its separator
  // when absent or blank. Revision 0 is a real value and is printed, as in "22631.0/23H2".
  const Case cases[] = {
      {"build, revision and release", {"22631", 4460, "23H2"}, "22631.4460/23H2"},
      {"no release name", {"22631", 4460, std::nullopt}, "22631.4460"},
      {"blank release name", {"22631", 4460, "  "}, "22631.4460"},
      {"no revision (Linux)", {"6.1.0-18-amd64", std::nullopt, "Debian GNU/Linux 12 (bookworm)"},
       "6.1.0-18-amd64/Debian GNU/Linux 12 (bookworm)"},
      {"values are trimmed", {" 22631 ", 0, " 23H2\n"}, "22631.0/23H2"},
      {"missing build", {std::nullopt, 4460, "23H2"}, "bilinmiyor"},
      {"empty build", {"", 4460, "23H2"}, "bilinmiyor"},
      {"blank build", {" \t", std::nullopt, std::nullopt}, "bilinmiyor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(os_text(c.version), c.os);
  }
}

TEST(BootLineTest, NamesVersionOsAndExecutable) {
  const platform::OsVersion version{"6.1.0", std::nullopt, "Debian GNU/Linux 12 (bookworm)"};
  EXPECT_EQ(boot_line("1.0.23", version, std::filesystem::path("/opt/orvek/orvek")),
            "[BOOT] orvek v1.0.23 os=6.1.0/Debian GNU/Linux 12 (bookworm) exe=/opt/orvek/orvek");
  // An empty OsVersion and a missing path each fall back to "bilinmiyor", so the line keeps the
  // same shape.
  EXPECT_EQ(boot_line("1.0.23", {}, std::nullopt), "[BOOT] orvek v1.0.23 os=bilinmiyor exe=bilinmiyor");
}

TEST(UpdateAgeLineTest, EveryBranchOfTheStamp) {
  // Milliseconds since the epoch. The 999 at the end shows that seconds are cut, not rounded:
  // against a stamp of 1700000000000 the difference is 123999 ms, which must print as 123.
  constexpr std::int64_t kNow = 1'700'000'123'999;
  const char* none =
      "[UPDATE-AGE] uygulama-içi güncelleme kaydı yok (ilk kurulum / elle kurulum / bu özellikten önceki sürüm)";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::int64_t now;
    std::string line;
  };
  // A stamp is "version|milliseconds". If it can't be parsed, has a blank version or a time of
  // zero or less, it reads the same as a missing file. A stamp naming the running version means
  // the update was started but didn't take effect. A time later than now gives "?" instead of a
  // negative age, while an equal time gives 0.
  const Case cases[] = {
      {"missing file", std::nullopt, kNow, none},
      {"empty file", "", kNow, none},
      {"junk without a bar", "garbage", kNow, none},
      {"time zero", "1.0.22|0", kNow, none},
      {"negative time", "1.0.22|-5", kNow, none},
      {"time not a number", "1.0.22|12ab", kNow, none},
      {"time too large for 64 bits", "1.0.22|99999999999999999999", kNow, none},
      {"empty version", " |1700000000000", kNow, none},
      {"other version",
       "1.0.22|1700000000000",
       kNow,
       "[UPDATE-AGE] güncellemeden beri 123 sn (v1.0.22 → v1.0.23; uygulama-içi güncellemenin başlangıcından)"},
      {"same version",
       "1.0.23|1700000000000",
       kNow,
       "[UPDATE-AGE] son uygulama-içi güncelleme 123 sn önce v1.0.23'den başlatıldı ama sürüm DEĞİŞMEDİ (kurulum "
       "tamamlanmadı / iptal)"},
      {"future time",
       "1.0.22|1700000200000",
       kNow,
       "[UPDATE-AGE] güncellemeden beri ? sn (saat geri alınmış) (v1.0.22 → v1.0.23; uygulama-içi güncellemenin "
       "başlangıcından)"},
      {"clock before the epoch", "1.0.22|5", 0,
       "[UPDATE-AGE] güncellemeden beri ? sn (saat geri alınmış) (v1.0.22 → v1.0.23; uygulama-içi güncellemenin "
       "başlangıcından)"},
      {"blanks, a plus sign and further parts",
       "  1.0.22 | +1700000000000 |extra|more\n",
       kNow,
       "[UPDATE-AGE] güncellemeden beri 123 sn (v1.0.22 → v1.0.23; uygulama-içi güncellemenin başlangıcından)"},
      {"same instant", "1.0.22|1700000123999", kNow,
       "[UPDATE-AGE] güncellemeden beri 0 sn (v1.0.22 → v1.0.23; uygulama-içi güncellemenin başlangıcından)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update_age_line(c.file, "1.0.23", c.now), c.line);
  }
}

// One plus sign is accepted and text after a second bar is ignored, but a second plus sign, a
// blank inside the digits or an empty time rejects the whole stamp.
TEST(UpdateAgeLineTest, StampParsing) {
  EXPECT_EQ(parse_update_stamp("1.0.22|42"), (UpdateStamp{"1.0.22", 42}));
  EXPECT_EQ(parse_update_stamp("1.0.22|+42|x"), (UpdateStamp{"1.0.22", 42}));
  EXPECT_EQ(parse_update_stamp("1.0.22|++42"), std::nullopt);
  EXPECT_EQ(parse_update_stamp("1.0.22|4 2"), std::nullopt);
  EXPECT_EQ(parse_update_stamp("1.0.22|"), std::nullopt);
}

}  // namespace
}  // namespace orvek::app
