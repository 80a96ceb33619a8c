/*
 * Checks how the game's saved display mode is found and put into words. The check picks the active
 * account's folder, reads its settings file and reduces three mode keys to one word; whenever a
 * step gives no clear answer the word is "unknown" and not a guess from another file. The other
 * tests cover the choice of account, the log text after focus returns to the game, and the Windows
 * compatibility flag, which is read from a file-backed registry.
 */
#include "capture/display_mode.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/log_capture.h"
#include "game_tree_fixture.h"

namespace orvek::capture {
namespace {

using test::GameTreeTest;

constexpr const char* kExclusive = "LastConfirmedFullscreenMode=0\r\nPreferredFullscreenMode=0\r\nFullscreenMode=0\r\n";
constexpr const char* kBorderless =
    "LastConfirmedFullscreenMode=1\r\nPreferredFullscreenMode=1\r\nFullscreenMode=1\r\n";

struct Account {
  std::string folder;
  std::string content;
  // A larger value means an older file: 100 is older than 5.
  int age_s = 0;
};

struct Layout {
  const char* name;
  std::vector<Account> accounts;
  // Empty means that no last known user is written, which makes the newest file the active one.
  std::optional<std::string> last_known_user;
  const char* expected;
};

class DisplayModeCheckTest : public GameTreeTest {
 protected:
  void build(const Layout& layout) {
    for (const Account& a : layout.accounts) write_account(a.folder, a.content, a.age_s);
    if (layout.last_known_user) write_last_known_user(*layout.last_known_user);
  }
};

// Mode 0 reads as exclusive, 1 as windowed_fullscreen and 2 as windowed; anything else is unknown,
// so 10 must not be taken for its first digit. One key alone is enough, but keys that are present
// must agree. A known user without a folder gives unknown and does not fall back to the newest
// file. The oversized case adds 65 536 characters to valid keys, which takes it past 64 KiB.
TEST_F(DisplayModeCheckTest, VerdictFollowsTheActiveAccountsFile) {
  const std::vector<Layout> layouts = {
      {"only FullscreenMode, windowed", {{"u1-eu", "FullscreenMode=2\r\n"}}, std::nullopt, "windowed"},
      {"keys disagree",
       {{"u1-eu", "FullscreenMode=0\nPreferredFullscreenMode=0\nLastConfirmedFullscreenMode=1\n"}},
       std::nullopt,
       "unknown"},
      {"value above two", {{"u1-eu", "FullscreenMode=3\n"}}, std::nullopt, "unknown"},
      {"ten is not exclusive", {{"u1-eu", "FullscreenMode=10\n"}}, std::nullopt, "unknown"},
      {"no user: newest file wins",
       {{"old-eu", kExclusive, 100}, {"new-eu", kBorderless, 5}},
       std::nullopt,
       "windowed_fullscreen"},
      {"user picks an older folder, case ignored",
       {{"ABC123-eu", kExclusive, 100}, {"zzz-eu", kBorderless, 5}},
       "abc123",
       "exclusive"},
      {"user prefix needs the dash", {{"abc1234-eu", kExclusive}}, "abc123", "unknown"},
      {"user matches no folder", {{"other-eu", kExclusive}}, "abc123", "unknown"},
      {"oversized active file reads as missing",
       {{"u1-eu", std::string(kExclusive) + std::string(65536, ';')}},
       std::nullopt,
       "unknown"},
      {"no account folder at all", {}, std::nullopt, "unknown"},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // Without this, the folders of earlier cases would take part in the choice of the newest file.
    std::filesystem::remove_all(dir_ / "local");
    build(layout);
    EXPECT_EQ(game_.valorant_display_mode(), layout.expected);
  }
}

// A link is tried at each of the three levels: the account folder, the WindowsClient folder and
// the file itself. All lead to an exclusive file newer than the real account's, so following any
// of them would change the verdict to exclusive.
TEST_F(DisplayModeCheckTest, LinkedFoldersAndFilesDoNotCount) {
  write_account("real-eu", kBorderless, 50);
  const auto decoy = dir_.write("decoy/WindowsClient/GameUserSettings.ini", kExclusive);
  std::filesystem::create_directory_symlink(dir_ / "decoy", config() / "linked-eu");
  std::filesystem::create_directories(config() / "filelink-eu/WindowsClient");
  std::filesystem::create_symlink(decoy, config() / "filelink-eu/WindowsClient/GameUserSettings.ini");
  std::filesystem::create_directories(config() / "clientlink-eu");
  std::filesystem::create_directory_symlink(dir_ / "decoy/WindowsClient", config() / "clientlink-eu/WindowsClient");

  auto accounts = game_.account_settings_files(config());
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ((*accounts)[0].folder_name, "real-eu");
  EXPECT_EQ(game_.valorant_display_mode(), "windowed_fullscreen");
}

// The exclusive file does exist on disk; only the base folder is unknown, and each step has to
// pass that on as empty or unknown.
TEST_F(DisplayModeCheckTest, WithoutLocalAppDataEverythingIsUnknown) {
  write_account("u1-eu", kExclusive);
  folders_.local_app_data.reset();
  EXPECT_EQ(game_.game_config_dir(), std::nullopt);
  EXPECT_EQ(game_.read_game_user_settings(), std::nullopt);
  EXPECT_EQ(game_.valorant_display_mode(), "unknown");
}

// No folder belongs to abc123, so the verdict is unknown although the global file says exclusive.
// The log mentions that value and marks it as not deciding.
TEST_F(DisplayModeCheckTest, LogTextNamesTheGlobalFileWithoutLettingItDecide) {
  write_global(kExclusive);
  write_account("other-eu", kBorderless);
  write_last_known_user("abc123");
  log::LogCapture capture;
  EXPECT_EQ(game_.valorant_display_mode(), "unknown");
  EXPECT_TRUE(capture.contains(
      "[DISPLAY-MODE] panel sorgusu: unknown (aktif hesap ini okunamadi; global ini=exclusive — karar degil)"));

  // A mode that was read but lies above 2 gives the bare word. Only a missing mode, as in the last
  // call here, adds the explanation with the global file's value.
  EXPECT_EQ(game_.detect_display_mode(3), "unknown");
  EXPECT_EQ(game_.detect_display_mode(0), "exclusive");
  std::filesystem::remove(config() / "WindowsClient/GameUserSettings.ini");
  EXPECT_EQ(game_.detect_display_mode(std::nullopt),
            "unknown (aktif hesap ini okunamadi; global ini=unknown — karar degil)");
}

// Without a user the newest time, 300, is shared by indexes 1, 2 and 3, and the last one wins.
// "Abc" matches indexes 0, 1 and 3, of which 1 and 3 tie, so 3 wins again. "ab" matches nothing
// because the dash must follow the name directly.
TEST(PickActiveAccountTest, PrefixThenNewestThenLaterOnATie) {
  const std::vector<AccountSettingsFile> accounts = {
      {"abc-eu", "a", 100}, {"ABC-na", "b", 300}, {"xyz-eu", "c", 300}, {"abc-ap", "d", 300}};
  struct Case {
    const char* name;
    std::optional<std::string> user;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {"no user: newest, later one on a tie", std::nullopt, 3},
      {"user, case ignored, later on a tie", "Abc", 3},
      {"user with one folder", "xyz", 2},
      {"user without folder", "ab", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick_active_account_folder(c.user, accounts), c.chosen);
  }
  EXPECT_EQ(pick_active_account_folder(std::nullopt, {}), std::nullopt);
}

// The comparison is made on the readings and not on their words. A previous 7 is shown as unknown,
// yet going from it to no reading counts as a change, while unknown to unknown does not. The
// current text is printed as given, so an explanation in brackets stays in.
TEST(FocusReturnTextTest, SaysWhetherTheSavedModeChanged) {
  const std::string label =
      "odak dönüşü — KAYITLI ayar (aktif hesap ini; oyun içinde değişen ayar diske yazılana dek eskiyi "
      "gösterebilir, canlı mod DEĞİL)";
  const std::string shell = " | canlı gözlem: Windows kabuk durumu (odak dönüşü anı) = busy";
  using Kind = PreviousDisplayReading::Kind;
  struct Case {
    const char* name;
    PreviousDisplayReading previous;
    std::optional<std::uint8_t> current;
    const char* current_text;
    std::string expected;
  };
  const Case cases[] = {
      {"first reading",
       {Kind::none_this_session, 0},
       1,
       "windowed_fullscreen",
       label + ": windowed_fullscreen (bu oturumda önceki okuma yok)" + shell},
      {"same mode", {Kind::known, 0}, 0, "exclusive", label + ": exclusive (değişmedi)" + shell},
      {"other mode",
       {Kind::known, 0},
       1,
       "windowed_fullscreen",
       label + ": windowed_fullscreen — DEĞİŞTİ (önceki: exclusive)" + shell},
      {"known to unknown, previous above two",
       {Kind::known, 7},
       std::nullopt,
       "unknown (x)",
       label + ": unknown (x) — DEĞİŞTİ (önceki: unknown)" + shell},
      {"unknown to known", {Kind::unknown, 0}, 2, "windowed", label + ": windowed — DEĞİŞTİ (önceki: unknown)" + shell},
      {"unknown to unknown", {Kind::unknown, 0}, std::nullopt, "unknown", label + ": unknown (değişmedi)" + shell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_focus_return_display(c.previous, c.current, c.current_text, "busy"), c.expected);
  }
}

// Windows keeps one value per program here, with the full path as its name and the flags as its
// text. The name must end in the shipping executable and the text must contain the flag, both
// without regard to case. The same flag on the launcher does not count, and neither does a value
// that is not text. The 2 000-character value checks that the search goes on past a long entry
// that does not match.
TEST(FullscreenOptimisationsFlagTest, OnlyTheShippingExecutablesLayerCounts) {
  constexpr std::string_view kLayers = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
  struct Case {
    const char* name;
    std::vector<platform::RegistryValue> values;
    bool expected;
  };
  const Case cases[] = {
      {"mixed-case name, flag among others",
       {{"C:\\Riot Games\\VALORANT\\live\\ShooterGame\\Binaries\\Win64\\Valorant-Win64-Shipping.EXE",
         std::string("~ DISABLEDXMAXIMIZEDWINDOWEDMODE HIGHDPIAWARE")}},
       true},
      {"lower-case flag text",
       {{"D:\\valorant-win64-shipping.exe", std::string("~ disabledxmaximizedwindowedmode")}},
       true},
      {"same data on the launcher executable",
       {{"C:\\Riot Games\\VALORANT\\live\\VALORANT.exe", std::string("~ DISABLEDXMAXIMIZEDWINDOWEDMODE")}},
       false},
      {"other flags only", {{"C:\\VALORANT-Win64-Shipping.exe", std::string("~ RUNASADMIN")}}, false},
      {"flag behind an earlier unrelated value",
       {{"C:\\x.exe", std::string(2000, 'a')},
        {"C:\\VALORANT-Win64-Shipping.exe", std::string("~ DISABLEDXMAXIMIZEDWINDOWEDMODE")}},
       true},
      {"not text", {{"C:\\VALORANT-Win64-Shipping.exe", std::uint32_t{1}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that values set by an earlier case cannot satisfy a later
    // one.
    orvek::test::TempDir dir;
    auto registry = platform::make_file_registry(dir / "registry");
    for (const auto& value : c.values) {
      ASSERT_TRUE(registry->set_value(platform::RegistryHive::current_user, kLayers, value));
    }
    EXPECT_EQ(check_fullscreen_optimizations_flag(*registry), c.expected);
  }
  // A registry without the key and one whose file cannot be parsed both answer false, the same as
  // a flag that is not set.
  orvek::test::TempDir empty;
  auto registry = platform::make_file_registry(empty / "registry");
  EXPECT_FALSE(check_fullscreen_optimizations_flag(*registry)) << "no key";
  empty.write("registry/current_user.json", "garbage");
  EXPECT_FALSE(check_fullscreen_optimizations_flag(*registry)) << "damaged hive";
}

}  // namespace
}  // namespace orvek::capture
