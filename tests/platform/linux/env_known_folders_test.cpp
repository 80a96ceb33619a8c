#include "platform/linux/env_known_folders.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvek::platform::linux_os {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EnvKnownFoldersTest, EachFolderComesFromItsFirstAbsoluteSource) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> local;
    std::optional<std::string> program;
  };
  const Case cases[] = {
      {"local app data set", {{"LOCALAPPDATA", "/win/local"}, {"HOME", "/home/p"}}, "/win/local", std::nullopt},
      {"xdg data home", {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/p"}}, "/xdg", std::nullopt},
      {"home only", {{"HOME", "/home/p"}}, "/home/p/.local/share", std::nullopt},
      {"empty and relative values do not count",
       {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "rel/xdg"}, {"HOME", "/home/p"}, {"ORVEK_PROGRAM_DATA", "pd"}},
       "/home/p/.local/share",
       std::nullopt},
      {"nothing usable", {{"HOME", ""}}, std::nullopt, std::nullopt},
      {"program data setting", {{"ORVEK_PROGRAM_DATA", "/srv/programdata"}}, std::nullopt, "/srv/programdata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvKnownFolders folders(env_of(c.env));
    const auto local = folders.path(KnownFolder::local_app_data);
    const auto program = folders.path(KnownFolder::program_data);
    EXPECT_EQ(local ? std::optional(local->string()) : std::nullopt, c.local);
    EXPECT_EQ(program ? std::optional(program->string()) : std::nullopt, c.program);
  }
}

TEST(EnvKnownFoldersTest, ReadsTheEnvironmentAnewOnEveryCall) {
  std::string value = "/first";
  EnvKnownFolders folders([&value](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return value;
    return std::nullopt;
  });
  EXPECT_EQ(folders.path(KnownFolder::local_app_data), std::filesystem::path("/first"));
  value = "/second";
  EXPECT_EQ(folders.path(KnownFolder::local_app_data), std::filesystem::path("/second"));
}

}  // namespace
}  // namespace orvek::platform::linux_os
