/*
 * Tests PosixFileAccess on real files in a temporary folder that is new for each test. The common
 * thread is that symbolic links are never followed: status names them, reading, listing and
 * changing permissions refuse them, and replacing swaps out the link itself. The other concern is
 * that a replacement happens as a whole or not at all, which is checked by comparing both the
 * content and the full list of names in the folder afterwards.
 */
#include "platform/linux/posix_files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/temp_dir.h"

namespace orvek::platform::linux_os {
namespace {

namespace fs = std::filesystem;

// Looks at the entry itself, so a link would give its own mode and not that of its target.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

// Lists hidden names too, so a leftover temporary file shows up whatever it is called. Sorted
// because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PosixFilesTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  PosixFileAccess files_;
};

TEST_F(PosixFilesTest, StatusNamesEachKindWithoutFollowingLinks) {
  const auto file = dir_.write("a/file.ini", "x=1");
  fs::create_symlink(file, dir_ / "link.ini");
  fs::create_directory_symlink(dir_ / "a", dir_ / "linked-folder");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* name;
    FileKind kind;
  };
  // The last entry asks for a path below a regular file. The system reports that with a different
  // error than a missing name, yet it must count as missing and not as a failure.
  const Case cases[] = {
      {"a/file.ini", FileKind::regular},      {"a", FileKind::directory}, {"link.ini", FileKind::symlink},
      {"linked-folder", FileKind::symlink},   {"pipe", FileKind::other},  {"nothing-here", FileKind::missing},
      {"a/file.ini/below", FileKind::missing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = files_.status(dir_ / c.name);
    ASSERT_TRUE(status) << status.error().detail;
    EXPECT_EQ(status->kind, c.kind);
  }
  auto status = files_.status(file);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->size_bytes, 3u);
  EXPECT_GT(status->modified_ns, 0);
  EXPECT_FALSE(status->is_read_only);
  // With mode 0440 nobody has write permission. The flag follows the mode bits, so it holds even
  // when the tests run as root, who could still write.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(files_.status(file)->is_read_only);
}

TEST_F(PosixFilesTest, ReadRefusesWhatIsNotASmallRegularFile) {
  // The limit passed below is 16 bytes and is inclusive: 16 are read, 17 are refused.
  dir_.write("exact.txt", std::string(16, 'x'));
  dir_.write("over.txt", std::string(17, 'x'));
  fs::create_symlink(dir_ / "exact.txt", dir_ / "link.txt");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* name;
    const char* code;  // "" for success
  };
  const Case cases[] = {
      {"exact.txt", ""},
      {"over.txt", "file_too_large"},
      {"link.txt", "not_regular_file"},
      {"folder", "not_regular_file"},
      {"pipe", "not_regular_file"},  // must not block waiting for a writer
      {"missing.txt", "file_missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = files_.read_file(dir_ / c.name, 16);
    if (std::string(c.code).empty()) {
      ASSERT_TRUE(text) << text.error().detail;
      EXPECT_EQ(*text, std::string(16, 'x'));
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().code, c.code);
    }
  }
}

TEST_F(PosixFilesTest, ReplaceCreatesOrReplacesWholeAndLeavesNoTemporary) {
  const auto target = dir_ / "settings.ini";
  ASSERT_TRUE(files_.replace_file(target, "first"));
  EXPECT_EQ(dir_.read("settings.ini"), "first");
  // Mode 0640 is set by hand so that the second replacement has something particular to keep. A
  // new file that simply took the default mode would normally differ.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(files_.replace_file(target, "second, longer"));
  EXPECT_EQ(dir_.read("settings.ini"), "second, longer");
  EXPECT_EQ(mode_of(target), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "a replaced file keeps its permissions";
  // Comparing the whole listing catches a temporary file under any name.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"settings.ini"});
}

TEST_F(PosixFilesTest, ReplaceOfALinkReplacesTheLinkNotItsTarget) {
  const auto elsewhere = dir_.write("elsewhere/secret.txt", "keep me");
  fs::create_directory(dir_ / "game");
  fs::create_symlink(elsewhere, dir_ / "game/settings.ini");
  // Opening the path for writing would follow the link and overwrite the file elsewhere. The new
  // content has to take over the link's name instead.
  ASSERT_TRUE(files_.replace_file(dir_ / "game/settings.ini", "new"));
  EXPECT_EQ(dir_.read("elsewhere/secret.txt"), "keep me");
  EXPECT_EQ(fs::symlink_status(dir_ / "game/settings.ini").type(), fs::file_type::regular);
  EXPECT_EQ(dir_.read("game/settings.ini"), "new");
}

// Holds the process's file-size limit low, so that writes fail with EFBIG
// whatever rights the test runs with.
class FileSizeLimit {
 public:
  // By default SIGXFSZ ends the process when a write passes the limit. It is ignored before the
  // limit is lowered, so the write returns an error instead.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved_;
    // Only the soft limit changes. An unprivileged process may raise that again up to the hard
    // limit, but could not undo a lowered hard limit.
    low.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &low);
  }
  // The limit goes back first and the signal handler second, so the low limit is never in force
  // with the default action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  // A copy would restore the saved state a second time, possibly in the middle of another limit's
  // life.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_handler_ = SIG_DFL;
};

TEST_F(PosixFilesTest, FailedReplaceLeavesTheOldFileAndNoTemporary) {
  dir_.write("game/settings.ini", "original");
  // Declared outside the block so that the limit is lifted before any assertion runs; test output
  // sent to a file would be cut off by it too.
  Status replaced;
  {
    // Four bytes are allowed and 100 are written, so the write fails partway. The old file's 8
    // bytes must remain untouched.
    FileSizeLimit limit(4);
    replaced = files_.replace_file(dir_ / "game/settings.ini", std::string(100, 'n'));
  }
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, "file_write_failed");
  EXPECT_EQ(dir_.read("game/settings.ini"), "original");
  EXPECT_EQ(names_in(dir_ / "game"), std::vector<std::string>{"settings.ini"});

  // A missing parent folder is an error; the replacement doesn't create it.
  auto into_missing = files_.replace_file(dir_ / "no-such-folder/file", "x");
  ASSERT_FALSE(into_missing);
  EXPECT_EQ(into_missing.error().code, "file_write_failed");
}

TEST_F(PosixFilesTest, ListShowsEntriesWithTheirOwnKindAndRefusesALinkedFolder) {
  dir_.write("config/account-1/WindowsClient/x.ini", "");
  dir_.write("config/plain.txt", "");
  fs::create_directory_symlink(dir_ / "config/account-1", dir_ / "config/account-2");
  fs::create_directory_symlink(dir_ / "config", dir_ / "config-link");

  auto entries = files_.list_dir(dir_ / "config");
  ASSERT_TRUE(entries) << entries.error().detail;
  // Directory order is not fixed, so the entries are sorted before they are checked by position.
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "account-1");
  EXPECT_EQ((*entries)[0].kind, FileKind::directory);
  EXPECT_EQ((*entries)[1].name, "account-2");
  // The linked folder is reported as a link, not as the folder it leads to, so a caller that
  // descends only into directories stays inside the tree.
  EXPECT_EQ((*entries)[1].kind, FileKind::symlink);
  EXPECT_EQ((*entries)[2].kind, FileKind::regular);

  // A link to a folder, a regular file and a missing name are refused with the same code.
  for (const char* refused : {"config-link", "config/plain.txt", "missing"}) {
    SCOPED_TRACE(refused);
    auto listed = files_.list_dir(dir_ / refused);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code, "dir_unreadable");
  }
}

TEST_F(PosixFilesTest, MakeWritableAddsOwnerWriteOnlyToRegularFiles) {
  const auto file = dir_.write("backup.bak", "b");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  ASSERT_TRUE(files_.make_writable(file));
  // Only the owner's write bit is added: 0440 becomes 0640, and the group still can't write.
  EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const auto target = dir_.write("target.txt", "t");
  fs::permissions(target, fs::perms::owner_read);
  fs::create_symlink(target, dir_ / "link.bak");
  // chmod follows links, so without a check the target would become writable.
  auto through_link = files_.make_writable(dir_ / "link.bak");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().code, "not_regular_file");
  EXPECT_EQ(mode_of(target), fs::perms::owner_read) << "the link's target must not change";
}

}  // namespace
}  // namespace orvek::platform::linux_os
