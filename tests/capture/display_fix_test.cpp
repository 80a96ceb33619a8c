/*
 * Runs fix_valorant_display_mode on a temporary tree of account settings files and checks both the
 * reply and the bytes left on disk. For each exclusive file the fix writes a backup, reads it back
 * to compare, asks again whether the game runs, and only then replaces the settings. A problem
 * with one account puts its folder in one of the result's lists and does not stop the others. An
 * error instead of a result means that the game was running before anything was changed, or that
 * there was no account file to work on.
 */
#include "capture/display_fix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/log_capture.h"
#include "game_tree_fixture.h"

namespace orvek::capture {
namespace {

using test::FaultyFileAccess;

constexpr const char* kExclusive =
    "[/Script/ShooterGame.ShooterGameUserSettings]\r\n"
    "LastConfirmedFullscreenMode=0\r\nPreferredFullscreenMode=0\r\nFullscreenMode=0\r\n";
// Differs from kExclusive in the three digits alone, so comparing a whole file with it also proves
// that the section line and line ends were kept.
constexpr const char* kFixed =
    "[/Script/ShooterGame.ShooterGameUserSettings]\r\n"
    "LastConfirmedFullscreenMode=1\r\nPreferredFullscreenMode=1\r\nFullscreenMode=1\r\n";

class DisplayFixTest : public test::GameTreeTest {
 protected:
  Result<DisplayFixResult> fix() {
    // The check counts its own calls from zero and answers "running" once the count reaches
    // game_starts_after_. With 0 the first call already sees the game; with 1 the first call
    // passes and the second sees it.
    return fix_valorant_display_mode(game_, [this] { return game_running_calls_++ >= game_starts_after_; });
  }
  [[nodiscard]] std::string backup_of(const std::string& folder) const {
    return read(account_file(folder) + ".orvek-bak");
  }
  [[nodiscard]] bool has_backup(const std::string& folder) const {
    return std::filesystem::exists(dir_ / (account_file(folder) + ".orvek-bak"));
  }
  void make_read_only(const std::string& relative) {
    // The default mode of permissions() replaces all bits, so write permission is gone for
    // everyone, the owner included.
    std::filesystem::permissions(dir_ / relative,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  }

  // Keeps counting across fix() calls, so a test that runs the fix twice and cares about the
  // moment the game starts must set it back to zero.
  int game_running_calls_ = 0;
  int game_starts_after_ = 1'000;  // calls of the game check answered "not running"
};

// The number in the code counts changed files, not accounts: three folders, two of them exclusive,
// give FSE_FIXED:2. A second run finds nothing left to do and says so with its own code, still as
// a success.
TEST_F(DisplayFixTest, RewritesEveryExclusiveAccountAfterACheckedBackup) {
  write_account("a-eu", kExclusive);
  write_account("b-eu", kExclusive);
  write_account("c-eu", kFixed);
  auto result = fix();
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_EQ(result->code, "FSE_FIXED:2");
  EXPECT_EQ(result->changed, 2u);
  for (const char* folder : {"a-eu", "b-eu"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(read(account_file(folder)), kFixed);
    EXPECT_EQ(backup_of(folder), kExclusive) << "the backup holds the original bytes";
  }
  EXPECT_EQ(read(account_file("c-eu")), kFixed);
  EXPECT_FALSE(has_backup("c-eu")) << "a file that needs no change gets no backup";
  EXPECT_EQ(game_.valorant_display_mode(), "windowed_fullscreen");

  auto again = fix();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->code, "FSE_ALREADY");
  EXPECT_EQ(again->changed, 0u);
}

TEST_F(DisplayFixTest, RefusesWhileTheGameRunsWithoutTouchingAnything) {
  write_account("a-eu", kExclusive);
  game_starts_after_ = 0;
  // Building the tree may already have used the file access, so the count is compared with this
  // value and not with zero.
  const int calls_before = files_.calls();
  auto result = fix();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "FSE_GAME_RUNNING");
  EXPECT_EQ(files_.calls(), calls_before) << "nothing is read or written";
}

// The game check runs once at the start and again before each replace. If the second call sees the
// game, nothing has changed yet and the reply is an error. If the third call does, one file is
// already fixed, so the reply is a success with a count of 1. Last known user "a" makes a-eu the
// one that goes first.
TEST_F(DisplayFixTest, GameStartingMidwayStopsBeforeTheNextReplace) {
  write_account("a-eu", kExclusive, 10);
  write_account("b-eu", kExclusive, 20);
  write_last_known_user("a");
  game_starts_after_ = 1;  // the first look before the first replace sees the game
  auto refused = fix();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "FSE_GAME_RUNNING");
  EXPECT_EQ(read(account_file("a-eu")), kExclusive);
  EXPECT_EQ(read(account_file("b-eu")), kExclusive);

  game_running_calls_ = 0;
  game_starts_after_ = 2;  // the active account is fixed, then the game appears
  log::LogCapture capture;
  auto partial = fix();
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->code, "FSE_FIXED:1");
  EXPECT_EQ(read(account_file("a-eu")), kFixed);
  EXPECT_EQ(read(account_file("b-eu")), kExclusive);
  EXPECT_TRUE(capture.contains("kalan 0 dosya DEĞİŞTİRİLMEDİ"));
}

// The reply code is the same for all three causes, so only the log tells them apart. In the last
// case the global file is exclusive, and still there is nothing to fix, because only account
// folders count.
TEST_F(DisplayFixTest, NothingToFixIsNoConfigWithItsReason) {
  struct Case {
    const char* name;
    bool has_local_app_data;
    bool has_config;
    const char* log_fragment;
  };
  const Case cases[] = {
      {"no local app data", false, false, "[FSE-FIX] LOCALAPPDATA yok"},
      {"config folder missing", true, false, "[FSE-FIX] Valorant config klasörü okunamadı ("},
      {"no account file", true, true, "altında hesap ayar dosyası yok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's tree; the second case depends on the config folder being absent.
    std::filesystem::remove_all(dir_ / "local");
    folders_.local_app_data = c.has_local_app_data ? std::optional(dir_ / "local") : std::nullopt;
    if (c.has_config) write_global(kExclusive);  // the global file is not an account
    log::LogCapture capture;
    auto result = fix();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "FSE_NO_CONFIG");
    EXPECT_TRUE(capture.contains(c.log_fragment));
  }
}

// A read-only settings file is taken as the user's own lock and left alone, without even a backup.
// It is the newest file here, and the open account must still be fixed after it.
TEST_F(DisplayFixTest, ReadOnlyFileIsNeitherBackedUpNorChanged) {
  write_account("locked-eu", kExclusive, 5);
  write_account("open-eu", kExclusive, 50);
  make_read_only(account_file("locked-eu"));
  log::LogCapture capture;
  auto result = fix();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "FSE_FIXED:1");
  EXPECT_EQ(result->readonly, std::vector<std::string>{"locked-eu"});
  EXPECT_EQ(read(account_file("locked-eu")), kExclusive);
  EXPECT_FALSE(has_backup("locked-eu"));
  EXPECT_EQ(read(account_file("open-eu")), kFixed);
  EXPECT_TRUE(capture.contains("salt-okunur (kullanıcı kilidi) — yedek alınmadı, dosya DEĞİŞTİRİLMEDİ"));
  EXPECT_TRUE(capture.contains(
      "[FSE-FIX] sonuç FSE_FIXED:1 (hesap=2, aktif önce=true, salt-okunur=1, yedek-hatası=0, yazma-hatası=0, "
      "okunamayan=0)"));

  // With only the locked account left, the run changes nothing. That is still a result and not an
  // error, so the caller can see which folder was locked.
  std::filesystem::remove_all(config() / "open-eu");
  auto only_locked = fix();
  ASSERT_TRUE(only_locked);
  EXPECT_EQ(only_locked->code, "FSE_NOT_FIXED");
}

// Whatever step fails, the settings file keeps its bytes and the folder appears in the list for
// that step. The extra resolution line makes the comparison cover more than the three mode keys.
TEST_F(DisplayFixTest, FailuresLeaveTheOriginalByteIdentical) {
  const std::string original = std::string(kExclusive) + "ResolutionSizeX=2560\r\n";
  struct Case {
    const char* name;
    FaultyFileAccess::Op op;
    const char* suffix;
    bool corrupt_backup;
    // Pointer to the result list in which the case expects the folder, so one loop can check four
    // different lists.
    std::vector<std::string> DisplayFixResult::*list;
  };
  // The backup's name ends in .orvek-bak, so a rule for the suffix GameUserSettings.ini hits the
  // settings file alone. The case with wrong bytes uses a suffix that fits no file, which leaves
  // the corrupted backup as its only fault.
  const Case cases[] = {
      {"settings write fails", FaultyFileAccess::Op::replace_file, "GameUserSettings.ini", false,
       &DisplayFixResult::write_failed},
      {"backup write fails", FaultyFileAccess::Op::replace_file, ".orvek-bak", false, &DisplayFixResult::backup_failed},
      {"backup check cannot read", FaultyFileAccess::Op::read_file, ".orvek-bak", false,
       &DisplayFixResult::backup_failed},
      {"backup stored wrong bytes", FaultyFileAccess::Op::read_file, "never", true, &DisplayFixResult::backup_failed},
      {"settings unreadable", FaultyFileAccess::Op::read_file, "GameUserSettings.ini", false,
       &DisplayFixResult::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileAccess files;
    files.fail_on(c.op, c.suffix, "file_write_failed");
    if (c.corrupt_backup) files.corrupt_writes_to(".orvek-bak");
    GameFiles game(files, folders_);
    std::filesystem::remove_all(dir_ / "local");
    write_account("a-eu", original);

    auto result = fix_valorant_display_mode(game, [] { return false; });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, "FSE_NOT_FIXED");
    // Member access binds tighter than the pointer-to-member operator, so this reads c.list first
    // and then applies it to the result.
    EXPECT_EQ((*result).*c.list, std::vector<std::string>{"a-eu"});
    EXPECT_EQ(read(account_file("a-eu")), original);
    // Beyond the equal bytes above, this shows that no replace of the settings file went through,
    // not even one with identical content.
    for (const auto& replaced : files.replaced()) EXPECT_NE(replaced.filename(), "GameUserSettings.ini");
  }
}

// The check and the rewrite must agree on what a key line is; otherwise a file would be reported
// as exclusive and then left as it was. The variants cover spaces, a missing line end, the zeros
// 00 and +0, and a repeated key whose first value is 0 and last is 1.
TEST_F(DisplayFixTest, FileTheCheckCallsExclusiveIsAlwaysFixed) {
  const char* variants[] = {
      "FullscreenMode=0",
      "  FullscreenMode = 0\r\n",
      "PreferredFullscreenMode=00\nFullscreenMode=+0\n",
      "FullscreenMode=0\nPreferredFullscreenMode=0\nLastConfirmedFullscreenMode=0\nFullscreenMode=1\n",
  };
  for (const char* variant : variants) {
    SCOPED_TRACE(variant);
    std::filesystem::remove_all(dir_ / "local");
    write_account("a-eu", variant);
    // Makes sure the check really calls this variant exclusive; without it the case could pass on
    // a file that the check ignores.
    ASSERT_EQ(game_.valorant_display_mode(), "exclusive");
    auto result = fix();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, "FSE_FIXED:1");
    EXPECT_EQ(game_.valorant_display_mode(), "windowed_fullscreen");
  }
}

// The fix goes further than the check. Keys that disagree read as unknown there, and so does a
// file of more than 64 KiB, yet both are rewritten here. Rewriting also turns bare line feeds into
// CRLF and ends the last line.
TEST_F(DisplayFixTest, DisagreeingAndOversizedFilesAreStillRewritten) {
  write_account("a-eu", "FullscreenMode=0\nPreferredFullscreenMode=0\nLastConfirmedFullscreenMode=1");
  const std::string big = std::string(kExclusive) + std::string(70'000, ';');
  write_account("b-eu", big);
  auto result = fix();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "FSE_FIXED:2");
  EXPECT_EQ(read(account_file("a-eu")),
            "FullscreenMode=1\r\nPreferredFullscreenMode=1\r\nLastConfirmedFullscreenMode=1\r\n");
  // Compares only the start, because the 70 000 filler characters follow it; the backup below is
  // compared in full.
  EXPECT_EQ(read(account_file("b-eu")).substr(0, std::string(kFixed).size()), kFixed);
  EXPECT_EQ(backup_of("b-eu"), big);
}

TEST_F(DisplayFixTest, InvalidTextAndTheActiveAccountsPlace) {
  // The byte C3 opens a two-byte UTF-8 sequence and 28 cannot continue it, so the text is invalid
  // and the file is listed as unreadable instead of being rewritten.
  write_account("bad-eu", std::string("FullscreenMode=0\r\nName=\xC3\x28\r\n"), 1);
  write_account("zzz-eu", kExclusive, 90);
  write_account("mine-eu", kExclusive, 80);
  write_last_known_user("MINE");
  auto result = fix();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "FSE_FIXED:2");
  EXPECT_EQ(result->unreadable, std::vector<std::string>{"bad-eu"});
  ASSERT_FALSE(files_.replaced().empty());
  // The first file replaced is a backup and not a settings file, since the original has to be
  // stored before it is changed. "MINE" finds mine-eu because case is ignored.
  EXPECT_EQ(files_.replaced().front(), dir_ / (account_file("mine-eu") + ".orvek-bak"))
      << "the active account is processed first";
}

// A read-only backup is treated differently from a read-only settings file: it is made writable
// and overwritten, so that it holds the bytes from just before this fix and not the stale ones.
TEST_F(DisplayFixTest, OldReadOnlyBackupIsUnlockedAndRefreshed) {
  write_account("a-eu", kExclusive);
  dir_.write(account_file("a-eu") + ".orvek-bak", "stale");
  make_read_only(account_file("a-eu") + ".orvek-bak");
  log::LogCapture capture;
  auto result = fix();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "FSE_FIXED:1");
  EXPECT_EQ(backup_of("a-eu"), kExclusive);
  EXPECT_TRUE(capture.contains("yazılabilir yapıldı"));
}

// The keys are part of the reply format, so renaming a struct field must not change them. An empty
// list is written as [] and not left out.
TEST(DisplayFixResultTest, JsonCarriesTheReplyKeysInOrder) {
  DisplayFixResult result{"FSE_FIXED:1", 1, {"r"}, {"b"}, {}, {"u"}};
  EXPECT_EQ(core::dump_json(to_json(result)),
            R"({"code":"FSE_FIXED:1","changed":1,"readonly":["r"],"backupFailed":["b"],"writeFailed":[],)"
            R"("unreadable":["u"]})");
}

}  // namespace
}  // namespace orvek::capture
