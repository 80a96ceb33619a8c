/*
 * Checks how a language change is tied to its origin, stored as a one-line record and read back
 * later to explain a pushed value. The label, age and parser tests are plain tables. The recorder
 * tests push settings through a fixture with a test clock, a temporary folder and a file layer
 * that can be made to fail, then compare the [LANG] log line with the record file. Those two can
 * differ: a stored push logs without writing, and a failed write still logs. The previous value
 * shown in a line is kept by the recorder, so the order of pushes within a test matters.
 */
#include "capture/lang_origin.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log_capture.h"
#include "core/test_clock.h"
#include "faulty_file_access.h"
#include "support/temp_dir.h"

namespace orvek::capture {
namespace {

// Blanks and tabs around a code are ignored, but case and length must match: "Settings" is
// unknown, and "detect" is not accepted as a short form of "detect_tz".
TEST(LangOriginLabelTest, CodesMatchExactlyAfterTrimming) {
  struct Case {
    const char* origin;
    const char* code;  // nullptr: unknown
  };
  const Case cases[] = {
      {"settings", "settings"},   {" settings\t", "settings"},      {"Settings", nullptr}, {"stored", "stored"},
      {"detect_tz", "detect_tz"}, {"login_follow", "login_follow"}, {"", nullptr},         {"detect", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const auto info = lang_origin_label(c.origin);
    if (c.code == nullptr) {
      EXPECT_FALSE(info);
    } else {
      // ASSERT ends the test here on a miss, because the next line would dereference an empty
      // optional.
      ASSERT_TRUE(info);
      EXPECT_EQ(info->code, c.code);
    }
  }
  // The label is the text printed after "kaynak:" in the log line, so a new wording also changes
  // what the recorder tests expect.
  EXPECT_EQ(lang_origin_label("onboarding")->label, "ilk kurulum kartı düğmesi");
}

// Milliseconds are cut to whole seconds, not rounded: 1'999 - 1'000 = 999 ms gives 0 sn. The day
// part starts at exactly 86'400 s, so one millisecond less still shows seconds alone. A record
// even 1 ms ahead of now gets the clock text instead of a negative age.
TEST(LangOriginLabelTest, AgeTextCountsSecondsAndWholeDays) {
  struct Case {
    std::int64_t then;
    std::int64_t now;
    const char* text;
  };
  const Case cases[] = {
      {1'000, 6'000, "5 sn önce"},
      {1'000, 1'999, "0 sn önce"},
      {0, 86'399'999, "86399 sn önce"},
      {0, 86'400'000, "86400 sn önce (~1 gün)"},
      {10, 90'000'010, "90000 sn önce (~1 gün)"},
      {0, 3 * 86'400'000 + 5, "259200 sn önce (~3 gün)"},
      {6'000, 5'999, "zamanı ileride (saat geri alınmış)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lang_record_age_text(c.then, c.now), c.text);
  }
}

TEST(LangRecordTest, OnlyTheFourValidFieldsMakeARecord) {
  struct Case {
    const char* name;
    std::string content;
    bool valid;
  };
  // The fields are language, origin, version and time, split at '|' and trimmed one by one. A
  // blank inside the version still spoils the record, and 32 characters is the longest version
  // accepted. The overflowing time is one above the largest signed 64-bit value and must be
  // refused, not wrapped. "stored" is a known label but no valid record origin, since it names a
  // push that reads the record.
  const Case cases[] = {
      {"valid", "en|settings|1.0.23|1700000000000", true},
      {"valid with blanks and newline", " tr | onboarding | 1.0.23-beta+7 | +42 \n", true},
      {"33-character version", "en|settings|" + std::string(33, '1') + "|5", false},
      {"32-character version", "en|settings|" + std::string(32, '1') + "|5", true},
      {"blank inside the version", "en|settings|1.0 .23|5", false},
      {"time zero", "en|settings|1.0.23|0", false},
      {"negative time", "en|settings|1.0.23|-5", false},
      {"time overflows", "en|settings|1.0.23|9223372036854775808", false},
      {"fifth field", "en|settings|1.0.23|5|x", false},
      {"three fields", "en|settings|1.0.23", false},
      {"origin stored", "en|stored|1.0.23|5", false},
      {"unknown origin", "en|Settings|1.0.23|5", false},
      {"upper-case language", "EN|settings|1.0.23|5", false},
      {"empty version", "en|settings||5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_lang_record(c.content).has_value(), c.valid);
  }
  const auto record = parse_lang_record(" tr | onboarding | 1.0.23-beta+7 | +42 \n");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->english);
  EXPECT_EQ(record->origin.code, "onboarding");
  EXPECT_EQ(record->version, "1.0.23-beta+7");
  EXPECT_EQ(record->time_ms, 42);
}

class LangOriginRecorderTest : public ::testing::Test {
 protected:
  void push(LangSetting setting, bool english, std::optional<std::string_view> origin) {
    recorder_.log_lang_origin(setting, english, origin);
  }
  // Used to prove that no file was created, which reading an absent file would not show clearly.
  [[nodiscard]] bool record_exists(const char* name) const { return std::filesystem::exists(dir_ / name); }

  // Declared first, so the test clock is in place before the recorder is built and outlives it.
  core::ScopedTestClock clock_;
  orvek::test::TempDir dir_;
  test::FaultyFileAccess files_;
  // The initialiser uses files_ and dir_, so this member must stay below both: members are built
  // in declaration order and destroyed in reverse.
  LangOriginRecorder recorder_{files_, [this] { return dir_.path(); }, "1.0.23"};
  log::LogCapture capture_;
};

TEST_F(LangOriginRecorderTest, ExplicitChangeIsRecordedAndExplainsTheNextStoredPush) {
  // Read before the push. The exact comparison with the file relies on the test clock standing
  // still until it is advanced.
  const std::int64_t then = core::wall_clock_ms();
  push(LangSetting::ui, true, "settings");
  EXPECT_EQ(dir_.read("lang-origin-ui.txt"), "en|settings|1.0.23|" + std::to_string(then));
  EXPECT_TRUE(capture_.contains("[LANG] ui lang = en (kaynak: Ayarlar düğmesi; önceki: —)"));

  clock_->advance(std::chrono::milliseconds(5'000));
  push(LangSetting::ui, true, "stored");
  EXPECT_TRUE(capture_.contains(
      "[LANG] ui lang = en (kaynak: saklı değer — son değişiklik: Ayarlar düğmesi, v1.0.23, 5 sn önce; önceki: en)"));

  // 5'000 ms have already passed, so the remainder brings the age to 90'000'000 ms, or 90000 s,
  // since the explicit change. A stored push must not restart that age.
  clock_->advance(std::chrono::milliseconds(90'000'000 - 5'000));
  push(LangSetting::ui, true, "stored");
  EXPECT_TRUE(capture_.contains("v1.0.23, 90000 sn önce (~1 gün); önceki: en)"));
  EXPECT_EQ(dir_.read("lang-origin-ui.txt"), "en|settings|1.0.23|" + std::to_string(then))
      << "a stored value only reads the record";
}

TEST_F(LangOriginRecorderTest, StoredValueWithoutOrAgainstTheRecord) {
  push(LangSetting::feedback, false, "stored");
  EXPECT_TRUE(capture_.contains(
      "[LANG] feedback lang = tr (kaynak: saklı değer — son değişiklik kaydı yok (değer bu teşhisten önceki bir "
      "sürümde yazılmış); önceki: —)"));
  EXPECT_FALSE(record_exists("lang-origin-fb.txt"));

  // The record says en while tr is pushed, so the line reports the contradiction and shows whom
  // the record names, with its age of 2'000 ms as 2 sn.
  dir_.write("lang-origin-fb.txt", "en|login_toggle|0.9.1|" + std::to_string(core::wall_clock_ms() - 2'000));
  push(LangSetting::feedback, false, "stored");
  EXPECT_TRUE(capture_.contains(
      "(kaynak: saklı değer — son değişiklik kaydı BAŞKA değeri gösteriyor (en: giriş ekranı dil anahtarı, v0.9.1, 2 "
      "sn önce) → bu değer kayıt dışı yazılmış (kayıttan önceki/sonraki başka bir sürüm); önceki: tr)"));

  // The record now agrees with the pushed value but lies 1 ms in the future, which is enough for
  // the clock text.
  dir_.write("lang-origin-fb.txt", "en|login_toggle|0.9.1|" + std::to_string(core::wall_clock_ms() + 1));
  push(LangSetting::feedback, true, "stored");
  EXPECT_TRUE(capture_.contains("zamanı ileride (saat geri alınmış); önceki: tr)"));

  dir_.write("lang-origin-fb.txt", "en|login_toggle|0.9.1|0");
  push(LangSetting::feedback, true, "stored");
  // The count is two because the first push of this test, made before any file existed, logged the
  // same text.
  EXPECT_EQ(capture_.count("son değişiklik kaydı yok"), 2u) << "a malformed record is no record";
}

// A missing origin and a code with the wrong case are treated alike: the line says "bilinmiyor"
// and no record is made.
TEST_F(LangOriginRecorderTest, UnknownOriginWritesNothing) {
  for (const std::optional<std::string_view> origin :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"Settings"}}) {
    push(LangSetting::ui, false, origin);
  }
  EXPECT_EQ(capture_.count("[LANG] ui lang = tr (kaynak: bilinmiyor; önceki:"), 2u);
  // The second push shows tr as previous, so a push of unknown origin still updates the remembered
  // value.
  EXPECT_TRUE(capture_.contains("(kaynak: bilinmiyor; önceki: tr)"));
  EXPECT_FALSE(record_exists("lang-origin-ui.txt"));
}

TEST_F(LangOriginRecorderTest, SettingsKeepTheirOwnPreviousValueAndFile) {
  push(LangSetting::ui, false, "detect_tz");
  push(LangSetting::feedback, true, "login_follow");
  push(LangSetting::ui, true, "login_toggle");
  // The feedback push shows no previous value although ui was pushed just before it, while the
  // second ui push shows tr from the first.
  EXPECT_TRUE(
      capture_.contains("[LANG] feedback lang = en (kaynak: giriş ekranı dil anahtarı (koçluk dili hiç "
                        "seçilmemişti → arayüz dilini izledi); önceki: —)"));
  EXPECT_TRUE(capture_.contains("[LANG] ui lang = en (kaynak: giriş ekranı dil anahtarı; önceki: tr)"));
  EXPECT_TRUE(dir_.read("lang-origin-ui.txt").starts_with("en|login_toggle|1.0.23|"));
  EXPECT_TRUE(dir_.read("lang-origin-fb.txt").starts_with("en|login_follow|1.0.23|"));

  // Forgets the remembered values, so the next push shows a dash again although the record file
  // was written earlier.
  recorder_.reset_for_test();
  push(LangSetting::ui, true, "settings");
  EXPECT_TRUE(capture_.contains("(kaynak: Ayarlar düğmesi; önceki: —)"));
}

TEST_F(LangOriginRecorderTest, FailedWriteWarnsButThePushStillLogs) {
  // The record on disk names tr, yet the push below logs a dash as previous: that value comes from
  // earlier pushes, not from the file.
  dir_.write("lang-origin-ui.txt", "tr|settings|1.0.22|5");
  files_.fail_on(test::FaultyFileAccess::Op::replace_file, "lang-origin-ui.txt", "file_write_failed");
  push(LangSetting::ui, true, "onboarding");
  EXPECT_TRUE(capture_.contains("[LANG] ui lang = en (kaynak: ilk kurulum kartı düğmesi; önceki: —)"));
  EXPECT_TRUE(capture_.contains("[LANG] ui dili son-değişiklik kaydı yazılamadı: file_write_failed"));
  // The failure hits the replace step, so the old record must survive whole.
  EXPECT_EQ(dir_.read("lang-origin-ui.txt"), "tr|settings|1.0.22|5");
}

// The inner scope joins both threads before anything is read. Each push logs one line, 50 + 50 =
// 100. The warning for a failed write also starts with "[LANG] ", so the exact count shows as well
// that no write failed while the threads ran.
TEST_F(LangOriginRecorderTest, ConcurrentPushesOfBothSettingsLeaveValidRecords) {
  {
    std::jthread ui([this] {
      for (int i = 0; i < 50; ++i) push(LangSetting::ui, i % 2 == 0, i % 3 == 0 ? "stored" : "settings");
    });
    std::jthread feedback([this] {
      for (int i = 0; i < 50; ++i) push(LangSetting::feedback, i % 2 == 1, "onboarding");
    });
  }
  EXPECT_TRUE(parse_lang_record(dir_.read("lang-origin-ui.txt")));
  EXPECT_TRUE(parse_lang_record(dir_.read("lang-origin-fb.txt")));
  EXPECT_EQ(capture_.count("[LANG] "), 100u);
}

}  // namespace
}  // namespace orvek::capture
