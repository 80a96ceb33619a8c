/*
 * Checks how the data folder is chosen, created and closed to other users. The choice is tested
 * with a made-up environment and executable path, handed over as a DataDirSources value, so those
 * cases do not depend on the machine. Creation, failure and access rights are tested on real
 * temporary folders. Two tests go through the process's own environment and the remembered
 * executable path, which are shared by the whole process, so they set every source they rely on.
 */
#include "app/data_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app_fakes.h"
#include "support/temp_dir.h"

namespace orvek::app {
namespace {

using Env = std::map<std::string, std::string>;

// The lookup owns its copy of the map, so the sources stay usable after the caller's map is gone.
// A name that is absent gives nullopt and a name set to nothing gives an empty string; the cases
// below depend on that difference.
DataDirSources sources_from(Env env, std::optional<std::filesystem::path> exe) {
  return DataDirSources{[env = std::move(env)](const char* name) -> std::optional<std::string> {
                          const auto it = env.find(name);
                          if (it == env.end()) return std::nullopt;
                          return it->second;
                        },
                        std::move(exe)};
}

TEST(DataDirTest, BaseFolderIsTheFirstAvailableSource) {
  struct Case {
    const char* name;
    Env env;
    std::optional<std::filesystem::path> exe;
    std::filesystem::path expected;
  };
  const std::filesystem::path exe = "/opt/orvek/bin/orvek";
  // The rows walk down the order of sources: LOCALAPPDATA, APPDATA, an absolute XDG_DATA_HOME,
  // HOME, the executable's folder, the current folder. An empty LOCALAPPDATA still counts as set
  // and wins over APPDATA, leaving the bare folder name, whereas an empty XDG_DATA_HOME or HOME is
  // passed over. The path "orvek" has no parent, so it ends at "./" like no path at all.
  const Case cases[] = {
      {"local app data wins", {{"LOCALAPPDATA", "/l"}, {"APPDATA", "/r"}, {"HOME", "/h"}}, exe, "/l/app.orvek.desktop"},
      {"empty local app data is a relative folder", {{"LOCALAPPDATA", ""}, {"APPDATA", "/r"}}, exe, "app.orvek.desktop"},
      {"roaming when local is unset", {{"APPDATA", "/r"}, {"HOME", "/h"}}, exe, "/r/app.orvek.desktop"},
      {"xdg data home", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, exe, "/x/app.orvek.desktop"},
      {"relative xdg is ignored", {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}, exe, "/h/.local/share/app.orvek.desktop"},
      {"empty xdg is ignored", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, exe, "/h/.local/share/app.orvek.desktop"},
      {"executable folder without a home", {{"HOME", ""}}, exe, "/opt/orvek/bin/app.orvek.desktop"},
      {"current folder without an executable path", {}, std::nullopt, "./app.orvek.desktop"},
      {"current folder when the executable has no parent", {}, std::filesystem::path("orvek"), "./app.orvek.desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(data_dir_for(sources_from(c.env, c.exe)), c.expected);
  }
}

TEST(DataDirTest, ResolveCreatesTheFolderEveryTimeAndPrintsNothing) {
  test::TempDir temp;
  const auto sources = sources_from({{"LOCALAPPDATA", (temp / "deep/er").string()}}, std::nullopt);
  testing::internal::CaptureStderr();
  const auto first = resolve_data_dir(sources);
  // This remove succeeds only on an empty folder, so it also shows that resolving puts nothing
  // inside.
  std::filesystem::remove(first);
  const auto second = resolve_data_dir(sources);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(first, temp / "deep/er/app.orvek.desktop");
  EXPECT_EQ(second, first);
  EXPECT_TRUE(std::filesystem::is_directory(second));  // made again after it was removed
}

TEST(DataDirTest, AFileInTheWayIsReportedOnEveryCallAndThePathStillReturned) {
  test::TempDir temp;
  // A plain file under the folder's own name makes creating the folder fail.
  temp.write("app.orvek.desktop", "not a folder");
  const auto sources = sources_from({{"LOCALAPPDATA", temp.path().string()}}, std::nullopt);
  testing::internal::CaptureStderr();
  const auto first = resolve_data_dir(sources);
  const auto second = resolve_data_dir(sources);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, temp / "app.orvek.desktop");
  EXPECT_EQ(second, first);
  // What follows the colon is the reason for the failure, which the test leaves open.
  const std::string line = "[PATHS] veri dizini oluşturulamadı " + first.string() + ": ";
  ASSERT_NE(printed.find(line), std::string::npos) << printed;
  // The second search starts one character past the first hit, so it can only find another line.
  EXPECT_NE(printed.find(line, printed.find(line) + 1), std::string::npos) << "printed once per call";
}

TEST(DataDirTest, ProcessFolderFollowsTheEnvironmentAndOverlayFolderIsNotCreated) {
  test::TempDir temp;
  test::ScopedEnv local("LOCALAPPDATA", temp.path().string());
  EXPECT_EQ(resolve_data_dir(), temp / "app.orvek.desktop");
  const auto overlay = overlay_webview_data_dir();
  EXPECT_EQ(overlay, temp / "app.orvek.desktop" / "overlay-webview");
  EXPECT_FALSE(std::filesystem::exists(overlay));

  test::TempDir other;
  test::ScopedEnv moved("LOCALAPPDATA", other.path().string());
  EXPECT_EQ(resolve_data_dir(), other / "app.orvek.desktop") << "never cached";
}

TEST(DataDirTest, RememberedExecutableIsTheFallback) {
  // All four variables must be unset, since any usable one would win over the executable's folder.
  test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  test::ScopedEnv roaming("APPDATA", std::nullopt);
  test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv home("HOME", std::nullopt);
  executable_path_cell().set(std::filesystem::path("/opt/orvek/orvek"));
  EXPECT_EQ(data_dir_for(process_data_dir_sources()), "/opt/orvek/app.orvek.desktop");
  // The cell is shared by the process: emptying it sets up the last check and also keeps this path
  // from reaching later tests.
  executable_path_cell().reset_for_test();
  EXPECT_EQ(data_dir_for(process_data_dir_sources()), "./app.orvek.desktop");
}

}  // namespace
}  // namespace orvek::app

namespace orvek::app {
namespace {

// Looks at the path itself and does not follow a link, so a link cannot pass with its target's
// mode.
std::filesystem::perms mode_of(const std::filesystem::path& path) {
  return std::filesystem::symlink_status(path).permissions() & std::filesystem::perms::mask;
}

// The folder holds the pages' session: group and others lose every right,
// on a new folder and on everything an older version left open; what a
// link points to is not ours and stays as it is.
TEST(DataDirTest, TheFolderAndEverythingInItAreTheUsersAlone) {
  using std::filesystem::perms;
  orvek::test::TempDir root;
  // A folder that did not exist yet must be private from resolve_data_dir alone;
  // make_data_dir_private is not called for it.
  const auto fresh = resolve_data_dir(sources_from({{"LOCALAPPDATA", (root / "new").string()}}, std::nullopt));
  EXPECT_EQ(mode_of(fresh), perms::owner_all);

  const std::filesystem::path dir = root / "old" / kDataDirName;
  const std::filesystem::path foreign = root.write("not-ours.txt", "x");
  struct Entry {
    const char* name;
    bool folder;
    perms before;
    perms after;
  };
  // Each expected mode is the old one with the group and other bits cleared: 0775 becomes 0700 and
  // 0666 becomes 0600. Rights are only taken away, so 0400 stays 0400 and the owner gains no write
  // access. Folders stand before what they contain, because the loop below creates the entries in
  // this order.
  const Entry entries[] = {
      {"shell-webview", true, perms(0755), perms::owner_all},
      {"shell-webview/localstorage", true, perms(0775), perms::owner_all},
      {"shell-webview/localstorage/page.localstorage", false, perms(0644), perms(0600)},
      {"orvek-runtime.log", false, perms(0666), perms(0600)},
      {"owner-only.txt", false, perms(0400), perms(0400)},
  };
  for (const Entry& e : entries) {
    if (e.folder) {
      std::filesystem::create_directories(dir / e.name);
    } else {
      std::ofstream(dir / e.name) << "x";
    }
  }
  std::filesystem::create_symlink(foreign, dir / "a-link");
  // Set outright, so the final check does not depend on the umask the test runs under.
  std::filesystem::permissions(foreign, perms(0644));
  // Deepest first, so a folder still lets the test in while it sets modes.
  for (auto it = std::rbegin(entries); it != std::rend(entries); ++it) std::filesystem::permissions(dir / it->name, it->before);
  std::filesystem::permissions(dir, perms(0755));

  // The folder is already there with mode 0755, so this covers tightening an existing tree, not
  // creating one.
  make_data_dir_private(resolve_data_dir(sources_from({{"LOCALAPPDATA", (root / "old").string()}}, std::nullopt)));
  EXPECT_EQ(mode_of(dir), perms::owner_all);
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(mode_of(dir / e.name), e.after);
  }
  EXPECT_EQ(mode_of(foreign), perms(0644)) << "a link is not followed";
}

}  // namespace
}  // namespace orvek::app
