#pragma once
// A game settings tree in a temp folder: the local application data with the
// game's Config folder, and a program-data folder, behind fakes of the known
// folders and a fault-injecting file access.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "capture/game_files.h"
#include "faulty_file_access.h"
#include "platform/known_folders.h"
#include "support/temp_dir.h"

namespace orvek::capture::test {

class FixedKnownFolders final : public platform::KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data;
  std::optional<std::filesystem::path> program_data;

  std::optional<std::filesystem::path> path(platform::KnownFolder folder) const override {
    return folder == platform::KnownFolder::local_app_data ? local_app_data : program_data;
  }
};

class GameTreeTest : public ::testing::Test {
 protected:
  GameTreeTest() {
    folders_.local_app_data = dir_ / "local";
    folders_.program_data = dir_ / "programdata";
  }

  [[nodiscard]] std::filesystem::path config() const { return dir_ / "local/VALORANT/Saved/Config"; }
  [[nodiscard]] static std::string account_file(const std::string& folder) {
    return "local/VALORANT/Saved/Config/" + folder + "/WindowsClient/GameUserSettings.ini";
  }

  /// An account's settings file, written `age_s` seconds before a fixed instant.
  std::filesystem::path write_account(const std::string& folder, const std::string& content, int age_s = 0) {
    const auto path = dir_.write(account_file(folder), content);
    std::filesystem::last_write_time(path, base_time_ - std::chrono::seconds(age_s));
    return path;
  }
  void write_last_known_user(const std::string& user) {
    dir_.write("local/VALORANT/Saved/Config/WindowsClient/RiotLocalMachine.ini",
               "[UserInfo]\r\nLastKnownUser=" + user + "\r\n");
  }
  void write_global(const std::string& content) {
    dir_.write("local/VALORANT/Saved/Config/WindowsClient/GameUserSettings.ini", content);
  }
  [[nodiscard]] std::string read(const std::string& relative) const { return dir_.read(relative); }

  orvek::test::TempDir dir_;
  FixedKnownFolders folders_;
  FaultyFileAccess files_;
  GameFiles game_{files_, folders_};

 private:
  std::filesystem::file_time_type base_time_ = std::filesystem::file_time_type::clock::now();
};

}  // namespace orvek::capture::test
