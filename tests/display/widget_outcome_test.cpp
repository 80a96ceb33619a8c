/*
 * Table-driven checks of the text rules that turn an install script's last log line into an
 * outcome, a run class, a label and event codes. The tests follow the data: a line is parsed to a
 * kind and a detail, the detail is searched for an HRESULT and for the apps that hold the package,
 * and those results feed the class, the label and the codes. The last two tests cover the
 * shortening of app lists and of script output for the log. Each case is text in and a value out,
 * with no file or process involved.
 */
#include "display/widget_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek::display {
namespace {

// A package full name. The name ends at the first underscore, so the parser is expected to give
// back just "Microsoft.XboxGamingOverlay" from it.
constexpr std::string_view kGameBarFullName = "Microsoft.XboxGamingOverlay_7.325.11061.0_x64__8wekyb3d8bbwe";

// The stamp comes off only when a space follows its bracket, and its content is not checked: "[t]
// " counts as one. A line without a stamp is accepted too. The words themselves must match in
// letter case.
TEST(WidgetOutcomeParse, LastLineForms) {
  struct Case {
    const char* name;
    std::string line;
    OutcomeKind kind;
    std::string detail;
  } cases[] = {
      {"stamped installed", "[2026-01-02 10:00:00] KURULDU: OrvekWidget 1.1.0.0", OutcomeKind::Installed, ""},
      {"stamp without its space", "[2026-01-02 10:00:00]KURULDU: OrvekWidget", OutcomeKind::Unknown, ""},
      {"bom and blanks", "\xEF\xBB\xBF  zaten kurulu (1.1.0.0)  ", OutcomeKind::AlreadyInstalled, ""},
      {"failure detail trimmed", "[t] HATA:   Add-AppxPackage failed  ", OutcomeKind::Failed, "Add-AppxPackage failed"},
      {"msix missing", "MSIX yok: /x/OrvekWidget_1.1.0.0_x64.msix", OutcomeKind::MsixMissing, ""},
      {"letter case counts", "kuruldu: x", OutcomeKind::Unknown, ""},
  };
  for (const Case& c : cases) {
    // The rows share the same two checks, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    const WidgetInstallOutcome outcome = parse_install_outcome(c.line);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.detail, c.detail);
  }
  // An overlong detail is cut to the limit, not rejected.
  EXPECT_EQ(parse_install_outcome("HATA: " + std::string(700, 'x')).detail.size(), kMaxDetailChars);
}

// A code is taken after the word "HRESULT:" or from the very start of the text, needs eight digits
// and comes back in upper case. Zero gives nothing, because it means success. Once the word is
// found, the code has to follow it directly: "hresult: nothing, 0x80070005 later" gives nothing.
TEST(WidgetOutcomeParse, Hresults) {
  struct Case {
    const char* text;
    std::optional<std::string> hresult;
  } cases[] = {
      {"Deployment failed with HRESULT: 0x80073d02, the package is in use", "80073D02"},
      {"  0xabcdef12 something", "ABCDEF12"},
      {"0x00000000", std::nullopt},
      {"hresult: 0x8007", std::nullopt},
      {"hresult: nothing, 0x80070005 later", std::nullopt},
      {"HRESULT:0X80073CF3", "80073CF3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_hresult(c.text), c.hresult);
  }
}

// Success needs both halves to agree: exit 0 with a missing package and exit 1 with an "installed"
// line are both permanent. A time-out outranks the line, so even "installed" is transient there.
TEST(WidgetOutcomeClass, ClassesAndLabels) {
  const auto failed = [](std::string detail) {
    return std::optional<WidgetInstallOutcome>(WidgetInstallOutcome{OutcomeKind::Failed, std::move(detail)});
  };
  const std::optional<WidgetInstallOutcome> installed = WidgetInstallOutcome{OutcomeKind::Installed, {}};
  struct Case {
    const char* name;
    ScriptRunOutcome run;
    std::optional<WidgetInstallOutcome> outcome;
    RunClass run_class;
    std::string label;
  } cases[] = {
      {"installed", ScriptExit{0}, installed, RunClass::Success, "TAMAM"},
      {"in use, lower-case digits", ScriptExit{1}, failed("x HRESULT: 0x80073d02 y"), RunClass::Transient,
       "GEÇİCİ (0x80073D02 ERROR_PACKAGES_IN_USE)"},
      {"other failure", ScriptExit{1}, failed("HRESULT: 0x80070005"), RunClass::Permanent, "KALICI (0x80070005)"},
      {"msix missing with exit 0", ScriptExit{0}, WidgetInstallOutcome{OutcomeKind::MsixMissing, {}},
       RunClass::Permanent, "KALICI (MSIX yok)"},
      {"installed with exit 1", ScriptExit{1}, installed, RunClass::Permanent, "KALICI (son satır: installed)"},
      {"no log", ScriptExit{0}, std::nullopt, RunClass::Permanent, "KALICI (bu koşuda log yok)"},
      {"timeout", ScriptTimeout{}, installed, RunClass::Transient, "GEÇİCİ (zaman aşımı)"},
      {"no start", ScriptNoStart{}, std::nullopt, RunClass::Transient, "GEÇİCİ (powershell başlatılamadı)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The label takes the class as an argument, so the computed class is passed on and the pair is
    // checked as callers would use it.
    const RunClass run_class = classify_install_run(c.run, c.outcome);
    EXPECT_EQ(run_class, c.run_class);
    EXPECT_EQ(install_class_label(run_class, c.run, c.outcome), c.label);
  }
}

// The list starts after "need to be closed" in either letter case. Entries are split at blanks,
// commas and semicolons, and each is cut at its first underscore. A word that is no package name
// ends the list instead of being skipped, which is why "ab_1 Cd.e_1" yields nothing although the
// second entry is well formed.
TEST(WidgetOutcomeLockingApps, ListRules) {
  struct Case {
    const char* name;
    std::string detail;
    std::vector<std::string> apps;
  } cases[] = {
      {"one game bar name and a full stop",
       "The following applications need to be closed " + std::string(kGameBarFullName) + ".",
       {"Microsoft.XboxGamingOverlay"}},
      {"a plain word ends the list",
       "need to be closed Microsoft.VCLibs.140.00_14.0_x64__8wekyb3d8bbwe, Foo.App_1_x64__h then more",
       {"Microsoft.VCLibs.140.00", "Foo.App"}},
      {"repeats dropped", "NEED TO BE CLOSED A.b_1 A.b_2;C.d_3", {"A.b", "C.d"}},
      {"no words", "nothing to close here A.b_1", {}},
      {"name too short", "need to be closed ab_1 Cd.e_1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_locking_apps(c.detail), c.apps);
  }
  // Twelve different names, so the smaller result can come only from the cap and not from dropped
  // repeats.
  std::string many = "need to be closed";
  for (int i = 0; i < 12; ++i) many += " App" + std::to_string(i) + "x_1";
  EXPECT_EQ(parse_locking_apps(many).size(), kMaxLockingApps);
}

// The code suffix appears only when the detail holds an HRESULT. An already current widget counts
// as a good install but sends no upgrade event, since nothing was upgraded.
TEST(WidgetOutcomeCodes, TelemetryCodes) {
  const std::optional<WidgetInstallOutcome> in_use = WidgetInstallOutcome{
      OutcomeKind::Failed, "HRESULT: 0x80073D02 need to be closed " + std::string(kGameBarFullName) +
                               " Microsoft.VCLibs.140.00_1_x64__h"};
  const std::optional<WidgetInstallOutcome> already = WidgetInstallOutcome{OutcomeKind::AlreadyInstalled, {}};
  EXPECT_EQ(install_event_code(true, already, RunMode::Auto), "widget_install_ok");
  EXPECT_EQ(install_event_code(false, in_use, RunMode::Auto), "widget_install_fail:80073D02");
  EXPECT_EQ(install_event_code(false, std::nullopt, RunMode::UserForce), "widget_force_install_fail");
  EXPECT_EQ(install_event_code(false, in_use, RunMode::UserForce), "widget_force_install_fail:80073D02");
  EXPECT_EQ(upgrade_event_code(false, in_use), "widget_upgrade_fail:80073D02");
  EXPECT_EQ(upgrade_event_code(true, already), std::nullopt);
  EXPECT_EQ(upgrade_event_code(true, WidgetInstallOutcome{OutcomeKind::Installed, {}}), "widget_upgrade_ok");
  // Known packages become short tags joined by "+". A package-in-use failure that lists no app
  // still gives a code, with "unknown" in the tags' place, and a successful run gives none
  // whatever the detail says.
  EXPECT_EQ(classify_package_in_use(false, in_use), "widget_install_inuse:gamebar+vclibs");
  EXPECT_EQ(classify_package_in_use(false, WidgetInstallOutcome{OutcomeKind::Failed, "HRESULT: 0x80073D02"}),
            "widget_install_inuse:unknown");
  EXPECT_EQ(classify_package_in_use(true, in_use), std::nullopt);
}

// The Game Bar stays by name and the two other apps become "+2". Text after the list is kept, and
// text without a readable list comes back unchanged.
TEST(WidgetOutcomeCompact, OtherAppsCountedNotNamed) {
  const std::string text = "HATA: need to be closed " + std::string(kGameBarFullName) +
                           " Spotify.Music_1.2_x64__abc Discord.App_1_x64__d. Then try again";
  EXPECT_EQ(compact_app_list(text),
            "HATA: need to be closed Microsoft.XboxGamingOverlay +2 diğer uygulama Then try again");
  EXPECT_EQ(compact_app_list("no list at all"), "no list at all");
  EXPECT_EQ(compact_app_list("need to be closed nothing"), "need to be closed nothing");

  // The loop adds 14 characters at a time to the first 17 and stops at 591; the unfinished name
  // makes it 603. The repeats fold into one name, and the tail counts as one app although it has
  // no underscore, unlike "nothing" above.
  std::string cut = "need to be closed";
  while (cut.size() < 590) cut += " Microsoft.A_1";
  cut += " Spotify.Mus";  // the text was cut inside a name
  const std::string compacted = compact_app_list(cut);
  EXPECT_EQ(compacted, "need to be closed Microsoft.A +1 diğer uygulama (liste kesik)");
}

// The first 12 lines, a note and the last line make 14. The note counts what was left out: 20 - 12
// - 1 = 7.
TEST(WidgetOutcomeLines, TwentyLinesBecomeFourteen) {
  std::string part;
  for (int i = 1; i <= 20; ++i) part += "[ts] line " + std::to_string(i) + "\r\n";
  const std::vector<std::string> lines = script_lines_for_log(part);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "line 1");
  EXPECT_EQ(lines[11], "line 12");
  EXPECT_EQ(lines[12], "… (+7 satır)");
  EXPECT_EQ(lines[13], "line 20");

  // Blank lines and the Unicode replacement character (the three escaped bytes) are dropped along
  // with the stamp.
  EXPECT_EQ(script_lines_for_log("\n  \n[x] \xEF\xBF\xBD ok\n"), std::vector<std::string>{"ok"});
  // Trailing blank lines are passed over and the carriage return is removed; a log of blanks alone
  // has no last line at all.
  EXPECT_EQ(last_log_line("a\nKURULDU: 1\r\n\n  \n"), "KURULDU: 1");
  EXPECT_EQ(last_log_line("\n \n"), std::nullopt);
}

}  // namespace
}  // namespace orvek::display
