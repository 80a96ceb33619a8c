/*
 * Checks the life of the shared OCR engine: choosing it, handing it out, stopping it, and
 * behaviour when a lock is damaged. Initialisation asks the backend for "en-US", then "en", then
 * the user's profile, and keeps the first engine it gets together with that engine's language.
 * Readers take a shared handle through clone_ocr_engine, so a stop does not pull the engine away
 * from a recognition under way. Language class and model flags are derived from the stored tag.
 * Engine and language have separate locks, and only the engine's is needed for recognition.
 */
#include "ocr/ocr_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "ocr/fake_ocr_backend.h"

namespace orvek::ocr {
namespace {

using test::FakeOcrBackend;
using test::FakeOcrEngine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Looked for in the log of the initialisation cases: it must appear for a Turkish engine and stay
// away for the others.
constexpr std::string_view kTurkishSuffix = "⚠ TÜRKÇE MODEL";

class OcrEngineTest : public ::testing::Test {
 protected:
  // An engine left from another test would make the next initialisation return early and never ask
  // the fake backend.
  void SetUp() override { OcrEngineState::instance().reset_for_test(); }
  void TearDown() override { OcrEngineState::instance().reset_for_test(); }
};

TEST_F(OcrEngineTest, InitPicksTheFirstEngineAndRecordsItsLanguage) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> by_tag;  // request -> engine language
    // Two levels: an empty outer value means there is no profile engine, an empty inner one an
    // engine whose language cannot be read.
    std::optional<std::optional<std::string>> profile;
    std::string source;
    // The stored tag is sanitised and cut to 16 characters, while the log shows the engine's own
    // wording. "en-US-x-private-use" is therefore stored as "en-US-x-private-", and "<bilinmiyor>"
    // loses its brackets.
    std::string stored_tag;
    std::string logged_tag;
    OcrLanguageClass cls;
    std::vector<std::string> flags;
    std::vector<std::string> requests;
    bool turkish_suffix;
  };
  // A map entry with this value is an engine without a readable language; a missing entry means
  // the request gives no engine.
  const std::optional<std::string> unreadable;
  // The source names the request that succeeded, not the language that came back: asking for "en"
  // may return an engine for "EN-GB". Non-English engines are accepted, since any engine is better
  // than none, and are marked by flags instead. An unreadable language counts as non-English.
  const Case cases[] = {
      {"english engine", {{"en-US", "en-US"}, {"en", "en"}}, std::nullopt, "en-US", "en-US", "en-US",
       OcrLanguageClass::en, {}, {"en-US"}, false},
      {"plain en after en-US fails", {{"en", "EN-GB"}}, std::nullopt, "en", "EN-GB", "EN-GB", OcrLanguageClass::en,
       {}, {"en-US", "en"}, false},
      {"only a Turkish profile engine", {}, std::optional<std::string>("tr-TR"), "user-profile", "tr-TR", "tr-TR",
       OcrLanguageClass::tr, {"ocr_model_tr", "ocr_src_profile"}, {"en-US", "en", "user-profile"}, true},
      {"German only", {}, std::optional<std::string>("de-DE"), "user-profile", "de-DE", "de-DE",
       OcrLanguageClass::xx, {"ocr_model_non_en", "ocr_src_profile"}, {"en-US", "en", "user-profile"}, false},
      {"language unreadable", {{"en-US", unreadable}}, std::nullopt, "en-US", "bilinmiyor", "<bilinmiyor>",
       OcrLanguageClass::xx, {"ocr_model_non_en"}, {"en-US"}, false},
      {"tag longer than 16 kept characters", {{"en-US", "en-US-x-private-use"}}, std::nullopt, "en-US",
       "en-US-x-private-", "en-US-x-private-use", OcrLanguageClass::en, {}, {"en-US"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in the loop, because an initialisation while an engine is ready keeps the old one and
    // asks for nothing.
    OcrEngineState::instance().reset_for_test();
    FakeOcrBackend backend;
    for (const auto& [request, language] : c.by_tag) backend.by_tag[request] = std::make_shared<FakeOcrEngine>(language);
    if (c.profile) backend.profile = std::make_shared<FakeOcrEngine>(*c.profile);
    log::LogCapture logs;

    ASSERT_TRUE(init_ocr_engine(backend).has_value());

    EXPECT_TRUE(ocr_engine_ready());
    EXPECT_NE(clone_ocr_engine(), nullptr);
    EXPECT_EQ(ocr_engine_language().source, c.source);
    EXPECT_EQ(ocr_engine_language().language_tag, c.stored_tag);
    EXPECT_EQ(ocr_language_class(), c.cls);
    EXPECT_THAT(report_ocr_model_flags(), ElementsAreArray(c.flags));
    // The requests end with the one that gave an engine; later choices are not tried.
    EXPECT_THAT(backend.requests, ElementsAreArray(c.requests));
    const std::string initialized = "[OCR] Engine initialized — kaynak: " + c.source + " · tanıma dili: " + c.logged_tag;
    EXPECT_TRUE(logs.contains(initialized)) << initialized;
    EXPECT_EQ(logs.contains(kTurkishSuffix), c.turkish_suffix);
    EXPECT_TRUE(logs.contains("[OCR] sistem OCR dilleri: [en-US]"));
  }
}

TEST_F(OcrEngineTest, TurkishSuffixStartsWithTwoBlanks) {
  FakeOcrBackend backend;
  backend.profile = std::make_shared<FakeOcrEngine>("TR");
  log::LogCapture logs;
  ASSERT_TRUE(init_ocr_engine(backend).has_value());
  // Checked together with the tag before it, as the two blanks between them would go unnoticed in
  // a search for the suffix alone.
  EXPECT_TRUE(logs.contains(
      "tanıma dili: TR  ⚠ TÜRKÇE MODEL: İngilizce HUD metninde I/l → ı bozulması beklenir (callouts::fold_confusable "
      "telafi eder)"));
}

TEST_F(OcrEngineTest, NoEngineNamesTheInstalledLanguages) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> languages;
    std::string listed;
  };
  // The names pass through the tag sanitiser: "fr FR!" becomes "frFR", while "" and "ÿ" have
  // nothing left and drop out of the list without leaving an empty place. An unreadable list and
  // an empty one give the same message.
  const Case cases[] = {
      {"languages listed and sanitised", std::vector<std::string>{"de-DE", "fr FR!", "", "ÿ"}, "de-DE, frFR"},
      {"list unreadable", std::nullopt, ""},
      {"nothing installed", std::vector<std::string>{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOcrBackend backend;
    backend.languages = c.languages;
    const auto status = init_ocr_engine(backend);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().code, "ocr_unavailable");
    EXPECT_EQ(status.error().detail, "No OCR engine available on this system (sistem OCR dilleri: [" + c.listed + "])");
    EXPECT_FALSE(ocr_engine_ready());
    EXPECT_EQ(clone_ocr_engine(), nullptr);
    // Without an engine the class is "no", which differs from "xx", an engine in some other or
    // unreadable language.
    EXPECT_EQ(ocr_language_class(), OcrLanguageClass::no);
  }
}

TEST_F(OcrEngineTest, SecondInitWhileReadyKeepsTheFirstEngineAndLogsNothing) {
  FakeOcrBackend backend;
  auto first = std::make_shared<FakeOcrEngine>("en-US");
  backend.by_tag["en-US"] = first;
  ASSERT_TRUE(init_ocr_engine(backend).has_value());
  // The backend now offers another engine, so a replaced one would show as a different pointer.
  // The requests are cleared so that only those of the second call would appear.
  backend.by_tag["en-US"] = std::make_shared<FakeOcrEngine>("en-US");
  backend.requests.clear();

  log::LogCapture logs;
  EXPECT_TRUE(init_ocr_engine(backend).has_value());
  EXPECT_EQ(clone_ocr_engine().get(), first.get());
  EXPECT_THAT(backend.requests, IsEmpty());
  EXPECT_THAT(logs.lines(), IsEmpty());
}

TEST_F(OcrEngineTest, ShutdownEmptiesEverythingButAHandleInUseStaysValid) {
  FakeOcrBackend backend;
  backend.profile = std::make_shared<FakeOcrEngine>("tr");
  ASSERT_TRUE(init_ocr_engine(backend).has_value());
  // The handle shares ownership, so the engine lives on after the shared state has let go of it.
  const OcrEngineHandle in_use = clone_ocr_engine();
  ASSERT_NE(in_use, nullptr);

  shutdown_ocr_engine();

  EXPECT_FALSE(ocr_engine_ready());
  EXPECT_EQ(clone_ocr_engine(), nullptr);
  EXPECT_EQ(ocr_language_class(), OcrLanguageClass::no);
  EXPECT_THAT(report_ocr_model_flags(), IsEmpty());
  EXPECT_EQ(ocr_engine_language().language_tag, "");
  EXPECT_EQ(ocr_engine_language().source, "");
  // A reader that took its copy before the stop finishes its recognition.
  EXPECT_TRUE(in_use->recognize(platform::OcrBitmap{1, 1, {0, 0, 0, 255}}, platform::OcrLayout::single_line));

  // The next session gets a fresh engine.
  ASSERT_TRUE(init_ocr_engine(backend).has_value());
  EXPECT_TRUE(ocr_engine_ready());
}

TEST_F(OcrEngineTest, DamagedLocks) {
  FakeOcrBackend backend;
  backend.by_tag["en-US"] = std::make_shared<FakeOcrEngine>("en-US");

  // With the engine's lock damaged the new engine cannot be stored, so initialisation fails and
  // readers are not told that one is ready.
  OcrEngineState::instance().engine.poison_for_test();
  const auto status = init_ocr_engine(backend);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().detail, "OCR mutex poisoned");
  EXPECT_FALSE(ocr_engine_ready());

  OcrEngineState::instance().reset_for_test();
  // Damage to the language lock costs only the language: the engine is stored and usable, the
  // class reads "no" and no flags are reported.
  OcrEngineState::instance().language.poison_for_test();
  ASSERT_TRUE(init_ocr_engine(backend).has_value());
  EXPECT_TRUE(ocr_engine_ready());
  EXPECT_NE(clone_ocr_engine(), nullptr);
  EXPECT_EQ(ocr_language_class(), OcrLanguageClass::no);
  EXPECT_THAT(report_ocr_model_flags(), IsEmpty());

  // A damaged engine lock at shutdown still stops every reader.
  OcrEngineState::instance().engine.poison_for_test();
  // Both the ready flag and the handle are checked, because a reader may look at either before it
  // starts.
  shutdown_ocr_engine();
  EXPECT_FALSE(ocr_engine_ready());
  EXPECT_EQ(clone_ocr_engine(), nullptr);
}

TEST(OcrLanguageTagTest, ClassOfTag) {
  // The part before the first hyphen must be exactly "en" or "tr", in either case. "eng", "tur"
  // and "en_US" therefore fall under xx, and only an empty tag gives no. The placeholder
  // "bilinmiyor" is a non-empty tag and counts as xx.
  const std::pair<const char*, OcrLanguageClass> cases[] = {
      {"EN-GB", OcrLanguageClass::en}, {"en", OcrLanguageClass::en},    {"en-US", OcrLanguageClass::en},
      {"eng", OcrLanguageClass::xx},   {"e", OcrLanguageClass::xx},     {"", OcrLanguageClass::no},
      {"tr", OcrLanguageClass::tr},    {"TR-tr", OcrLanguageClass::tr}, {"de", OcrLanguageClass::xx},
      {"en_US", OcrLanguageClass::xx}, {"tur", OcrLanguageClass::xx},   {"bilinmiyor", OcrLanguageClass::xx},
  };
  for (const auto& [tag, cls] : cases) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(language_class_of_tag(tag), cls);
  }
  EXPECT_EQ(language_class_text(OcrLanguageClass::en), "en");
  EXPECT_EQ(language_class_text(OcrLanguageClass::tr), "tr");
  EXPECT_EQ(language_class_text(OcrLanguageClass::xx), "xx");
  EXPECT_EQ(language_class_text(OcrLanguageClass::no), "no");
}

TEST(OcrLanguageTagTest, Sanitise) {
  // ASCII letters, digits and hyphens stay and other characters are dropped, not replaced:
  // "tr_TR.UTF-8" becomes "trTRUTF-8", and "İ" goes as a whole. The limit of 16 applies to what is
  // kept, so the alphabet ends at "p".
  const std::pair<const char*, const char*> cases[] = {
      {"en-US", "en-US"},
      {"<bilinmiyor>", "bilinmiyor"},
      {"tr_TR.UTF-8", "trTRUTF-8"},
      {"İs-tr", "s-tr"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop"},
      {"", ""},
  };
  for (const auto& [tag, clean] : cases) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(sanitize_language_tag(tag), clean);
  }
}

}  // namespace
}  // namespace orvek::ocr
