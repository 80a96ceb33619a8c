#include "platform/linux/file_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/deep_json.h"
#include "support/temp_dir.h"

namespace orvek::platform::linux_os {
namespace {

constexpr std::string_view kLayers = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

class FileRegistryTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  FileRegistry registry_{dir_ / "registry"};
};

TEST_F(FileRegistryTest, EveryDataKindSurvivesTheRoundTripInWriteOrder) {
  const std::vector<RegistryValue> written = {
      {"C:\\Games\\VALORANT-Win64-Shipping.exe", std::string("~ DISABLEDXMAXIMIZEDWINDOWEDMODE")},
      {"Build", std::uint32_t{4'294'967'295u}},
      {"Stamp", std::uint64_t{18'446'744'073'709'551'615ull}},
      {"Blob", std::vector<std::uint8_t>{0x00, 0xff, 0x7f}},
      {"", std::string("default value, ünicode")},
  };
  for (const auto& value : written) ASSERT_TRUE(registry_.set_value(RegistryHive::current_user, kLayers, value));

  FileRegistry reopened(dir_ / "registry");
  auto values = reopened.values(RegistryHive::current_user, kLayers);
  ASSERT_TRUE(values) << values.error().detail;
  EXPECT_EQ(*values, written);
  auto other_hive = reopened.values(RegistryHive::local_machine, kLayers);
  ASSERT_FALSE(other_hive);
  EXPECT_EQ(other_hive.error().code, "registry_key_missing");
}

TEST_F(FileRegistryTest, NamesCompareWithoutCaseAndAReplacedValueKeepsItsPlace) {
  ASSERT_TRUE(registry_.set_value(RegistryHive::current_user, "Software\\Vendor", {"First", std::uint32_t{1}}));
  ASSERT_TRUE(registry_.set_value(RegistryHive::current_user, "Software\\Vendor", {"Second", std::uint32_t{2}}));
  ASSERT_TRUE(registry_.set_value(RegistryHive::current_user, "SOFTWARE\\\\vendor\\", {"FIRST", std::uint32_t{9}}));

  auto values = registry_.values(RegistryHive::current_user, "software\\VENDOR");
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0], (RegistryValue{"First", std::uint32_t{9}}));
  EXPECT_EQ((*values)[1].name, "Second");

  auto one = registry_.value(RegistryHive::current_user, "Software\\Vendor", "second");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(**one, RegistryData(std::uint32_t{2}));
  auto absent = registry_.value(RegistryHive::current_user, "Software\\Vendor", "Third");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST_F(FileRegistryTest, ParentsOfAKeyExistAndDeleteIsIdempotent) {
  ASSERT_TRUE(registry_.set_value(RegistryHive::local_machine, "A\\B\\C", {"v", std::string("x")}));
  auto parent = registry_.values(RegistryHive::local_machine, "A\\B");
  ASSERT_TRUE(parent);
  EXPECT_TRUE(parent->empty());
  auto sibling = registry_.values(RegistryHive::local_machine, "A\\BC");
  ASSERT_FALSE(sibling);
  EXPECT_EQ(sibling.error().code, "registry_key_missing");

  ASSERT_TRUE(registry_.delete_value(RegistryHive::local_machine, "a\\b\\c", "V"));
  ASSERT_TRUE(registry_.delete_value(RegistryHive::local_machine, "A\\B\\C", "v"));
  ASSERT_TRUE(registry_.delete_value(RegistryHive::local_machine, "No\\Such\\Key", "v"));
  auto emptied = registry_.values(RegistryHive::local_machine, "A\\B\\C");
  ASSERT_TRUE(emptied);
  EXPECT_TRUE(emptied->empty());

  auto bad = registry_.set_value(RegistryHive::local_machine, "\\\\", {"v", std::string("x")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "registry_bad_key");
}

TEST_F(FileRegistryTest, ADamagedHiveIsReportedAndNeverOverwritten) {
  struct Case {
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {"not json", "{\"keys\": ["},
      {"no key list", "{\"format\":1}"},
      {"dword out of range", R"({"keys":[{"path":"K","values":[{"name":"v","type":"dword","data":4294967296}]}]})"},
      {"odd hex", R"({"keys":[{"path":"K","values":[{"name":"v","type":"binary","data":"abc"}]}]})"},
      {"unknown type", R"({"keys":[{"path":"K","values":[{"name":"v","type":"multi","data":[]}]}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("registry/current_user.json", c.content);
    auto read = registry_.values(RegistryHive::current_user, "K");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "registry_corrupt");
    auto write = registry_.set_value(RegistryHive::current_user, "K", {"v", std::uint32_t{1}});
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().code, "registry_corrupt");
    EXPECT_EQ(dir_.read("registry/current_user.json"), c.content);
  }
}

TEST_F(FileRegistryTest, AHiveNestedTooDeepIsDamagedNotACrash) {
  for (const auto& c : test_support::kDepthCases) {
    SCOPED_TRACE(c.name);
    const std::string content = test_support::nested_inside(R"({"keys":[],"pad":)", 1, c.depth, "}");
    dir_.write("registry/current_user.json", content);
    auto read = registry_.values(RegistryHive::current_user, "K");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, c.accepted ? "registry_key_missing" : "registry_corrupt") << read.error().detail;
    EXPECT_EQ(dir_.read("registry/current_user.json"), content);
  }
}

TEST_F(FileRegistryTest, WritersOfTwoHandlesOnOneRootLoseNothing) {
  FileRegistry other(dir_ / "registry");
  constexpr int kPerWriter = 40;
  const auto writer = [](FileRegistry& registry, const char* prefix) {
    for (int i = 0; i < kPerWriter; ++i) {
      ASSERT_TRUE(registry.set_value(RegistryHive::current_user, "Shared",
                                     {std::string(prefix) + std::to_string(i), std::uint32_t(i)}));
    }
  };
  {
    std::jthread a([&] { writer(registry_, "a"); });
    std::jthread b([&] { writer(other, "b"); });
  }
  auto values = registry_.values(RegistryHive::current_user, "Shared");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), 2u * kPerWriter);
}

TEST(RegistryRootTest, SettingWinsOnlyWhenAbsolute) {
  const std::filesystem::path data = "/data/app.orvek.desktop";
  const auto env_with = [](std::optional<std::string> value) -> EnvLookup {
    return [value](std::string_view name) { return name == "ORVEK_REGISTRY_ROOT" ? value : std::nullopt; };
  };
  EXPECT_EQ(registry_root(env_with("/srv/registry"), data), "/srv/registry");
  EXPECT_EQ(registry_root(env_with(std::nullopt), data), data / "registry");
  EXPECT_EQ(registry_root(env_with(""), data), data / "registry");
  EXPECT_EQ(registry_root(env_with("relative/registry"), data), data / "registry");
}

}  // namespace
}  // namespace orvek::platform::linux_os
