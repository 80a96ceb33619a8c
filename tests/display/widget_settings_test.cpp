/*
 * Checks the edit that pins the widget in Game Bar's settings text, first as pure functions on
 * strings and then as a whole step over files. The pure tests feed text to edit_pin_settings and
 * parse what comes back, so they need no folder. The step tests build a PinRig, call its step once
 * for each simulated program start, and read the result from the temporary folder, the recorded
 * process kills and the captured log. State carries over between calls on one PinRig, so the order
 * of calls within a test matters, while each new PinRig starts from kSettings and an empty
 * LocalState key.
 */
#include "display/widget_settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/test_clock.h"
#include "platform/linux/file_app_hives.h"
#include "platform/linux/posix_files.h"
#include "platform/linux/registry_hive.h"
#include "support/deep_json.h"
#include "widget_rig.h"

namespace orvek::display {
namespace {

using core::OrderedJson;

// Each part of this text serves a check. The 1920x1080 list has a foreign entry first and the
// widget second, already in place but with x as the float 1460.0; in 1280x720 the widget's
// rectangle is wrong; "wide" is no resolution, so its entry must survive; settingsStorage has no
// widget member yet. "z" stands before "a" so that sorting the members would show.
constexpr const char* kSettings = R"({"z":1,"profile":{"conf":{"1920x1080":[{"id":"Other","x":5},)"
                                  R"({"id":"OrvekWidget_8wq3kz6hn0tdp_App_Widget1","x":1460.0,"y":20,"w":440,"h":700}],)"
                                  R"("1280x720":[{"id":"OrvekWidget_8wq3kz6hn0tdp_App_Widget1","x":1,"y":2,"w":3,"h":4}],)"
                                  R"("wide":[{"id":"OrvekWidget_8wq3kz6hn0tdp_App_Widget1","x":1}]},)"
                                  R"("settingsStorage":{"keep":{"a":[1,2.5]}}},"a":true})";

// The accepted cases fit x = width - 460 and h = the smaller of 700 and height - 40: 1280x720
// gives 820 and 680, while 1080 - 40 = 1040 is held to 700. Signs are parsed and a negative height
// passes through, so -1440 gives -1480. An empty or non-numeric width, a second "x" and a number
// too large to hold give no rectangle.
TEST(WidgetPinEdit, RectanglesPerResolution) {
  struct Case {
    const char* key;
    std::optional<WidgetRect> rect;
  } cases[] = {{"1920x1080", WidgetRect{1460, 20, 440, 700}},
               {"1280x720", WidgetRect{820, 20, 440, 680}},
               {"+2560x-1440", WidgetRect{2100, 20, 440, -1480}},
               {"x1080", std::nullopt},
               {"wx1080", std::nullopt},
               {"1920x1080x2", std::nullopt},
               {"99999999999999999999x1", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(widget_rect_for_resolution(c.key), c.rect);
  }
}

TEST(WidgetPinEdit, EditKeepsEverythingElseAndItsOrder) {
  // An empty result means the edit was refused; a result with changed == false means there was
  // nothing to do. Both are checked before the text is parsed.
  const auto edit = edit_pin_settings(kSettings);
  ASSERT_TRUE(edit);
  ASSERT_TRUE(edit->changed);
  const OrderedJson doc = OrderedJson::parse(edit->text);
  const OrderedJson& widget = doc["profile"]["settingsStorage"]["widget_OrvekWidget_8wq3kz6hn0tdp_App_Widget1"];
  EXPECT_EQ(widget, OrderedJson::parse(R"({"pinned":true,"isFavorite":true})"));
  const OrderedJson& conf = doc["profile"]["conf"];
  EXPECT_EQ(conf["1920x1080"][1]["x"], 1460);
  // The comparison above holds for 1460.0 as well, since JSON numbers compare by value. Only this
  // check shows that the float was replaced by an integer.
  EXPECT_TRUE(conf["1920x1080"][1]["x"].is_number_integer());
  EXPECT_EQ(conf["1280x720"][0], OrderedJson::parse(R"({"id":"OrvekWidget_8wq3kz6hn0tdp_App_Widget1","x":820,"y":20,"w":440,"h":680})"));
  // The key "wide" yields no rectangle, so the widget's entry under it keeps its lone x and gains
  // no y, w or h.
  EXPECT_EQ(conf["wide"][0], OrderedJson::parse(R"({"id":"OrvekWidget_8wq3kz6hn0tdp_App_Widget1","x":1})"));
  EXPECT_EQ(conf["1920x1080"][0], OrderedJson::parse(R"({"id":"Other","x":5})"));
  EXPECT_EQ(doc["profile"]["settingsStorage"]["keep"], OrderedJson::parse(R"({"a":[1,2.5]})"));
  // The player's file keeps its member order; only the widget's object is new.
  EXPECT_TRUE(edit->text.starts_with(R"({"z":1,"profile":{"conf":)"));
  // "a" comes after "profile" in the input and must still close the text, which an edit that
  // sorted its members would break.
  EXPECT_TRUE(edit->text.ends_with(R"("a":true})"));

  // Running the edit on its own output must change nothing. The pin step depends on this to
  // recognise a file that is already pinned.
  const auto again = edit_pin_settings(edit->text);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
}

// A refusal returns no text at all, so there is nothing a caller could write over the player's
// file. The two number cases have a valid settings object, but their "big" member does not fit a
// 64-bit integer or a double, so parsing and writing it back could not preserve it.
TEST(WidgetPinEdit, RefusedEdits) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"not json", "{"},
               {"no settings object", R"({"profile":{"settingsStorage":[]}})"},
               {"widget member not an object",
                R"({"profile":{"settingsStorage":{"widget_OrvekWidget_8wq3kz6hn0tdp_App_Widget1":3}}})"},
               {"integer beyond 64 bits", R"({"big":123456789012345678901234,"profile":{"settingsStorage":{}}})"},
               {"float beyond double", R"({"big":1e400,"profile":{"settingsStorage":{}}})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(edit_pin_settings(c.text));
  }
}

TEST(WidgetPinEdit, SettingsNestedTooDeepAreLeftAlone) {
  for (const auto& c : test_support::kDepthCases) {
    SCOPED_TRACE(c.name);
    // kSettings + 1 skips the opening brace, so the settings' members continue the object that
    // {"pad": opened. The nesting sits in a member the edit has no interest in, and its depth
    // alone decides whether the text is accepted.
    const std::string text = test_support::nested_inside(R"({"pad":)", 1, c.depth, ",") + std::string(kSettings + 1);
    EXPECT_EQ(edit_pin_settings(text).has_value(), c.accepted);
  }
}

// The value is one flag byte followed by an 8-byte FILETIME, lowest byte first. FILETIME counts
// 100 ns ticks, so the argument is in milliseconds: 1,000 adds 10,000,000 ticks to the base that
// argument 0 gives.
TEST(WidgetPinEdit, ClickThroughBytes) {
  const auto bytes = click_through_on_value(1'000);
  ASSERT_EQ(bytes.size(), 9u);
  EXPECT_EQ(bytes[0], 1);
  std::uint64_t filetime = 0;
  // Each byte is widened before the shift. Left as a byte it would be promoted to int, which is
  // too narrow for shifts of up to 56 bits.
  for (int i = 0; i < 8; ++i) filetime |= static_cast<std::uint64_t>(bytes[1 + i]) << (8 * i);
  EXPECT_EQ(filetime, 116444736000000000ull + 10'000'000ull);
  const auto before_epoch = click_through_on_value(0);
  filetime = 0;
  for (int i = 0; i < 8; ++i) filetime |= static_cast<std::uint64_t>(before_epoch[1 + i]) << (8 * i);
  EXPECT_EQ(filetime, 116444736000000000ull);
}

// Game Bar's folder with a settings file and an app hive, the pin step over
// them, and the Game Bar processes it closes.
class PinRig {
 public:
  // Starts with the widget unpinned and a hive whose LocalState key exists but holds no values, so
  // that a first run has both things to do.
  PinRig() {
    rig.root.write("local/Packages/Microsoft.XboxGamingOverlay_8wekyb3d8bbwe/LocalState/profileDataSettings.txt",
                   kSettings);
    write_hive(R"({"format":1,"keys":[{"path":"LocalState","values":[]}]})");
  }
  // Replaces the whole hive file. Call it before the step or click_through() loads the hive.
  void write_hive(std::string_view text) {
    rig.root.write("local/Packages/Microsoft.XboxGamingOverlay_8wekyb3d8bbwe/Settings/settings.dat", text);
  }
  [[nodiscard]] std::filesystem::path settings() const {
    return rig.game_bar_folder() / "LocalState" / "profileDataSettings.txt";
  }
  [[nodiscard]] std::filesystem::path hive() const { return rig.game_bar_folder() / "Settings" / "settings.dat"; }
  // Returns a copy taken under the rig's lock, so a test can compare it without holding the mutex.
  [[nodiscard]] std::vector<std::string> killed() {
    std::lock_guard lock(rig.mutex);
    return rig.killed;
  }
  // A hive that does not load, a failed read and a value that is not there all come back as
  // nullopt. A test that must tell these apart has to look at the step's result or the log
  // instead.
  [[nodiscard]] std::optional<platform::RegistryData> click_through() {
    auto hive_file = hives.load_app_hive(hive());
    if (!hive_file) return std::nullopt;
    auto value = (*hive_file)->value("LocalState", "ClickThrough");
    return value ? *value : std::nullopt;
  }

  core::ScopedTestClock clock;
  test::WidgetRig rig;
  // Members are built in the order they are declared: the ports come from the rig, and the step
  // takes the ports, files and hives, so it has to stay last.
  WidgetPorts ports = rig.ports();
  platform::linux_os::PosixFileAccess files;
  platform::linux_os::FileAppHives hives;
  WidgetPinStep step{ports, files, hives};
};

// The two calls stand for two program starts. The first closes Game Bar, edits the settings and
// sets the value; the second finds the pin in place, writes the marker and closes nothing.
TEST(WidgetPinStepRun, FirstPinClosesGameBarEditsAndSetsClickThrough) {
  PinRig pin;
  pin.step.pin_widget_in_settings(pin.rig.data_dir());
  EXPECT_EQ(pin.killed(), (std::vector<std::string>{"GameBar.exe", "GameBarFTServer.exe", "GameBarPresenceWriter.exe"}));
  EXPECT_TRUE(pin.rig.logs.contains("[GB-AUTO] pin+favori YAZILDI ve doğrulandı"));
  EXPECT_TRUE(pin.rig.logs.contains("[GB-AUTO] ClickThrough AÇIK (yazıldı/da doğrulandı)"));
  EXPECT_EQ(pin.rig.root.read("local/Packages/Microsoft.XboxGamingOverlay_8wekyb3d8bbwe/LocalState/"
                              "profileDataSettings.txt.orvek-bak"),
            kSettings);
  const auto value = pin.click_through();
  ASSERT_TRUE(value);
  // std::get throws if the value has another type, so this line also checks that it was written as
  // raw bytes.
  const auto& bytes = std::get<std::vector<std::uint8_t>>(*value);
  EXPECT_EQ(bytes.size(), 9u);
  EXPECT_FALSE(pin.rig.has("widget-pinned.ok"));  // written at the next start, when it reads back pinned

  pin.step.pin_widget_in_settings(pin.rig.data_dir());
  EXPECT_TRUE(pin.rig.has("widget-pinned.ok"));
  EXPECT_TRUE(pin.rig.logs.contains("[GB-AUTO] pin + click-through zaten/artık AÇIK — dokunulmadı"));
  // The list of kills grows over the life of the rig, so three in total means that the second
  // start added none.
  EXPECT_EQ(pin.killed().size(), 3u);
  // The backup still holds the file as it was before the first edit.
  EXPECT_EQ(pin.rig.root.read("local/Packages/Microsoft.XboxGamingOverlay_8wekyb3d8bbwe/LocalState/"
                              "profileDataSettings.txt.orvek-bak"),
            kSettings);
}

TEST(WidgetPinStepRun, UnpinnedByThePlayerIsLeftAlone) {
  PinRig pin;
  // The marker says an earlier start saw the widget pinned, yet the settings have no pin, which
  // the step takes as the player's choice. The marker names 1.0.22 while the allowance test's log
  // names 1.0.23, so a marker left by an older version counts too.
  pin.rig.put("widget-pinned.ok", "1.0.22");
  pin.step.pin_widget_in_settings(pin.rig.data_dir());
  EXPECT_TRUE(pin.rig.logs.contains("şimdi pinli değil (pinned=false) — kullanıcı kararı: Game Bar'a dokunulmuyor"));
  EXPECT_TRUE(pin.killed().empty());
  EXPECT_EQ(pin.rig.root.read("local/Packages/Microsoft.XboxGamingOverlay_8wekyb3d8bbwe/LocalState/"
                              "profileDataSettings.txt"),
            kSettings);
}

TEST(WidgetPinStepRun, NothingIsClosedWhileTheGameRuns) {
  PinRig pin;
  pin.rig.game_running = true;
  pin.step.pin_widget_in_settings(pin.rig.data_dir());
  EXPECT_TRUE(pin.killed().empty());
  EXPECT_TRUE(pin.rig.logs.contains("Valorant açık — Game Bar kapatılmadı"));
}

// The profile has no settingsStorage, so the pin fails at each start. Three starts closing three
// processes each make 9 kills; the fourth start finds the allowance used up, closes nothing and
// logs that instead of another failed write.
TEST(WidgetPinStepRun, AFailingPinStopsAfterItsAllowance) {
  PinRig pin;
  pin.rig.root.write("local/Packages/Microsoft.XboxGamingOverlay_8wekyb3d8bbwe/LocalState/profileDataSettings.txt",
                     R"({"profile":{}})");
  for (int start = 1; start <= 4; ++start) pin.step.pin_widget_in_settings(pin.rig.data_dir());
  EXPECT_EQ(pin.killed().size(), 9u);  // three starts close Game Bar, the fourth does not
  EXPECT_EQ(pin.rig.logs.count("[GB-AUTO] pin yazılamadı — manuel adım geçerli (onboarding)"), 3u);
  EXPECT_TRUE(pin.rig.logs.contains("pin v1.0.23 için 3 kez yazılamadı — koşu hakkı bitti"));
}

TEST(WidgetPinStepRun, ClickThroughCases) {
  {
    SCOPED_TRACE("already on, any type");
    PinRig pin;
    // Both the lower-case name and the dword type differ from what the step itself writes. The
    // value must count as on and stay a dword 1, so the step may not rewrite it; reading it back
    // as "ClickThrough" shows that names match in any case.
    pin.write_hive(R"({"format":1,"keys":[{"path":"LocalState","values":[{"name":"clickthrough","type":"dword","data":1}]}]})");
    EXPECT_EQ(pin.step.set_click_through_value(pin.rig.game_bar_folder()), ClickThroughResult::On);
    EXPECT_EQ(pin.click_through(), platform::RegistryData(std::uint32_t{1}));
  }
  {
    SCOPED_TRACE("held by Game Bar");
    PinRig pin;
    // An flock belongs to the open file description, so this lock blocks a second open of the hive
    // even within the same process. LOCK_NB makes the call fail rather than wait.
    const int held = ::open(pin.hive().c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(pin.step.set_click_through_value(pin.rig.game_bar_folder()), ClickThroughResult::Unreachable);
    EXPECT_TRUE(pin.rig.logs.contains("RegLoadAppKey başarısız (kovan kilitli olabilir — Game Bar hâlâ açık?)"));
    ::close(held);
    // Closing the descriptor dropped the lock, so the same step now succeeds: the earlier failure
    // leaves nothing behind that blocks a retry.
    EXPECT_EQ(pin.step.set_click_through_value(pin.rig.game_bar_folder()), ClickThroughResult::On);
  }
  {
    SCOPED_TRACE("no LocalState key");
    PinRig pin;
    // This hive loads but lacks the key. The step reports it like a hive it cannot open and does
    // not count click-through as on.
    pin.write_hive(R"({"format":1,"keys":[]})");
    EXPECT_EQ(pin.step.set_click_through_value(pin.rig.game_bar_folder()), ClickThroughResult::Unreachable);
  }
  {
    SCOPED_TRACE("no hive");
    PinRig pin;
    std::filesystem::remove(pin.hive());
    EXPECT_EQ(pin.step.set_click_through_value(pin.rig.game_bar_folder()), ClickThroughResult::Unreachable);
  }
}

}  // namespace
}  // namespace orvek::display
