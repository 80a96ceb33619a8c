#include "app/data_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app_fakes.h"
#include "support/temp_dir.h"

namespace orvek::app {
namespace {

using Env = std::map<std::string, std::string>;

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
  std::filesystem::remove(first);
  const auto second = resolve_data_dir(sources);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(first, temp / "deep/er/app.orvek.desktop");
  EXPECT_EQ(second, first);
  EXPECT_TRUE(std::filesystem::is_directory(second));  // made again after it was removed
}

TEST(DataDirTest, AFileInTheWayIsReportedOnEveryCallAndThePathStillReturned) {
  test::TempDir temp;
  temp.write("app.orvek.desktop", "not a folder");
  const auto sources = sources_from({{"LOCALAPPDATA", temp.path().string()}}, std::nullopt);
  testing::internal::CaptureStderr();
  const auto first = resolve_data_dir(sources);
  const auto second = resolve_data_dir(sources);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, temp / "app.orvek.desktop");
  EXPECT_EQ(second, first);
  const std::string line = "[PATHS] veri dizini oluşturulamadı " + first.string() + ": ";
  ASSERT_NE(printed.find(line), std::string::npos) << printed;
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
  test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  test::ScopedEnv roaming("APPDATA", std::nullopt);
  test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv home("HOME", std::nullopt);
  executable_path_cell().set(std::filesystem::path("/opt/orvek/orvek"));
  EXPECT_EQ(data_dir_for(process_data_dir_sources()), "/opt/orvek/app.orvek.desktop");
  executable_path_cell().reset_for_test();
  EXPECT_EQ(data_dir_for(process_data_dir_sources()), "./app.orvek.desktop");
}

}  // namespace
}  // namespace orvek::app
