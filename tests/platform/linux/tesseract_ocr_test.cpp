#include "platform/linux/tesseract_ocr.h"
#include "platform/linux/tesseract_profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "fixtures/frame_dump.h"
#include "fixtures/hud_frame.h"
#include "support/temp_dir.h"

namespace orvek::platform::linux_os {
namespace {

using fixtures::FractionRect;
using fixtures::HudFont;
using fixtures::HudFrameBuilder;
using fixtures::TextStyle;
using ::testing::ElementsAre;

const std::filesystem::path kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

OcrBitmap to_bitmap(const capture::CaptureFrame& frame) { return OcrBitmap{frame.width, frame.height, frame.rgba}; }

TextStyle left_aligned(double size) { return TextStyle{HudFont::roboto_bold, size, {240, 240, 240}, fixtures::Align::left}; }

// A model folder holding only some of the installed models.
std::filesystem::path model_folder(const test::TempDir& dir, std::initializer_list<const char*> models) {
  for (const char* model : models) {
    const std::string name = std::string(model) + ".traineddata";
    std::filesystem::create_symlink(kDebianTessdata / name, dir / name);
  }
  return dir.path();
}

TEST(LocaleToBcp47Test, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"tr_TR.UTF-8", "tr-TR"}, {"en_US", "en-US"}, {"de", "de"},   {"C", ""},
      {"POSIX", ""},           {"C.UTF-8", ""},    {"", ""},       {"sr_RS@latin", "sr-RS"},
      {" en_GB ", "en-GB"},
  };
  for (const auto& [locale, tag] : cases) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(locale_to_bcp47(locale), tag);
  }
}

TEST(TesseractBackendTest, LanguagesAndModelsFollowTheInstalledFiles) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> installed;
    std::vector<std::string> languages;
    std::optional<std::string> en, tr, de;
  };
  const Case cases[] = {
      {"both", {"eng", "tur", "osd"}, {"en-US", "tr"}, "tur+eng", "tur+eng", std::nullopt},
      {"English only", {"eng"}, {"en-US"}, "eng", std::nullopt, std::nullopt},
      {"Turkish only", {"tur"}, {"tr"}, std::nullopt, "tur", std::nullopt},
      {"nothing", {}, {}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TesseractBackend backend(TesseractOptions{model_folder(dir, c.installed), std::vector<std::string>{}});
    const auto languages = backend.available_languages();
    ASSERT_TRUE(languages.has_value());
    EXPECT_EQ(*languages, c.languages);
    EXPECT_EQ(backend.models_for("en-US"), c.en);
    EXPECT_EQ(backend.models_for("EN"), c.en);
    EXPECT_EQ(backend.models_for("tr-TR"), c.tr);
    EXPECT_EQ(backend.models_for("de-DE"), c.de);
  }
}

TEST(TesseractBackendTest, MissingFolderAndUnservedLanguages) {
  TesseractBackend missing(TesseractOptions{"/nonexistent/tessdata", std::vector<std::string>{"en-US"}});
  EXPECT_EQ(missing.available_languages().error().code, "ocr_languages_unreadable");
  EXPECT_EQ(missing.create_for_language("en-US").error().code, "ocr_language_unavailable");
  EXPECT_EQ(missing.create_for_user_profile().error().code, "ocr_language_unavailable");

  // A model file that is not a model: the engine refuses to start.
  test::TempDir dir;
  dir.write("eng.traineddata", "not a model");
  TesseractBackend broken(TesseractOptions{dir.path(), {}});
  EXPECT_EQ(broken.create_for_language("en").error().code, "ocr_init_failed");
}

TEST(TesseractBackendTest, ProfileLanguagesInOrder) {
  test::TempDir dir;
  const auto folder = model_folder(dir, {"tur"});
  TesseractBackend backend(TesseractOptions{folder, std::vector<std::string>{"C", "de_DE.UTF-8", "tr_TR.UTF-8", "en"}});
  auto engine = backend.create_for_user_profile();
  ASSERT_TRUE(engine.has_value()) << describe(engine.error());
  EXPECT_EQ((*engine)->recognizer_language().value(), "tr");

  TesseractBackend german(TesseractOptions{folder, std::vector<std::string>{"de-DE"}});
  EXPECT_EQ(german.create_for_user_profile().error().code, "ocr_language_unavailable");
}

// A plan that one model reads is read with the English model alone where
// the engine pairs it with Turkish: the Turkish marks go and the same
// letters remain. An engine of one model reads it with that model.
TEST(TesseractBackendTest, OneModelPlansTakeTheEnglishModelOnlyFromAPair) {
  test::TempDir turkish_only;
  HudFrameBuilder hud(640, 80);
  hud.text({0, 0, 1, 1}, "OYUNCU DEĞİŞTİR", TextStyle{HudFont::dejavu_sans, 0.45});
  const auto frame = hud.build();
  fixtures::DumpOnFailure dump(frame, "one_model");
  const struct {
    const char* name;
    std::filesystem::path folder;
    bool one_model;
    const char* text;
  } cases[] = {
      {"pair", kDebianTessdata, false, "OYUNCU DEĞİŞTİR"},
      {"pair, one model enough", kDebianTessdata, true, "OYUNCU DEGISTIR"},
      {"Turkish alone, one model enough", model_folder(turkish_only, {"tur"}), true, "OYUNCU DEĞİŞTİR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TesseractBackend backend(TesseractOptions{c.folder, std::nullopt});
    auto engine = backend.create_for_language("tr");
    ASSERT_TRUE(engine.has_value()) << describe(engine.error());
    OcrReadPlan plan;
    plan.one_model_enough = c.one_model;
    const auto result = (*engine)->recognize_planned(to_bitmap(frame), OcrLayout::single_line, plan);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, c.text);
  }
}

TEST(TesseractBackendTest, TurkishOnlyEngineKeepsTurkishLetters) {
  test::TempDir dir;
  TesseractBackend backend(TesseractOptions{model_folder(dir, {"tur"}), {}});
  auto engine = backend.create_for_language("tr");
  ASSERT_TRUE(engine.has_value());
  HudFrameBuilder hud(480, 80);
  hud.text({0, 0, 1, 1}, "İZLENİYOR", TextStyle{HudFont::dejavu_sans, 0.45});
  const auto frame = hud.build();
  fixtures::DumpOnFailure dump(frame, "turkish");
  const auto result = (*engine)->recognize(to_bitmap(frame), OcrLayout::single_line);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "İZLENİYOR");
}

class TesseractEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = backend_.create_for_language("en-US");
    ASSERT_TRUE(created.has_value()) << describe(created.error());
    engine_ = *created;
  }
  TesseractBackend backend_;
  std::shared_ptr<OcrEngine> engine_;
};

TEST_F(TesseractEngineTest, WordsCarryBoxesInBitmapPixels) {
  HudFrameBuilder hud(600, 120);
  hud.text({0.05, 0.1, 0.5, 0.8}, "ROUND WON", left_aligned(0.4));
  const auto frame = hud.build();
  fixtures::DumpOnFailure dump(frame, "words");
  const auto result = engine_->recognize(to_bitmap(frame), OcrLayout::single_line);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "ROUND WON");
  ASSERT_EQ(result->lines.size(), 1u);
  const auto& words = result->lines[0].words;
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "ROUND");
  EXPECT_EQ(words[1].text, "WON");
  // The text starts at 5 % of 600 px and the glyphs are about 35 px high.
  EXPECT_NEAR(words[0].box.x, 30, 6);
  EXPECT_LT(words[0].box.x + words[0].box.width, words[1].box.x);
  EXPECT_LE(words[1].box.x + words[1].box.width, 330);
  for (const auto& word : words) {
    EXPECT_NEAR(word.box.height, 35, 8);
    EXPECT_GE(word.box.y, 0);
    EXPECT_LE(word.box.y + word.box.height, 120);
  }
}

TEST_F(TesseractEngineTest, LinesAreJoinedWithLineBreaks) {
  HudFrameBuilder hud(400, 200);
  hud.text({0.05, 0.1, 0.9, 0.3}, "SIDEARMS", left_aligned(0.15));
  hud.text({0.05, 0.55, 0.9, 0.3}, "RIFLES", left_aligned(0.15));
  const auto frame = hud.build();
  fixtures::DumpOnFailure dump(frame, "lines");
  const auto result = engine_->recognize(to_bitmap(frame), OcrLayout::single_block);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "SIDEARMS\nRIFLES");
  ASSERT_EQ(result->lines.size(), 2u);
  EXPECT_EQ(result->lines[1].text, "RIFLES");
}

// A bitmap with a level of noise, as a resampled flat area comes out.
OcrBitmap with_noise(OcrBitmap bitmap, int amplitude) {
  for (std::size_t i = 0; i < bitmap.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    const int level = bitmap.rgba[i] + static_cast<int>((i * 7919) % static_cast<std::size_t>(amplitude + 1));
    bitmap.rgba[i] = static_cast<std::uint8_t>(std::min(level, 255));
  }
  return bitmap;
}

TEST_F(TesseractEngineTest, BlankAndMalformedBitmaps) {
  // Without a row that crosses a glyph there is no text, in any layout: one
  // colour (a binarised region without text), a flat area with a level of
  // noise, and horizontal bands such as a bar's edge over a panel.
  HudFrameBuilder banded(768, 64, {30, 30, 36});
  banded.fill_rect({0, 0.1, 1, 0.25}, {90, 120, 170}).gradient({0, 0.6, 1, 0.4}, {40, 40, 40}, {200, 200, 200},
                                                                fixtures::GradientDirection::vertical);
  const struct {
    const char* name;
    OcrBitmap bitmap;
  } flat[] = {
      {"one colour", to_bitmap(HudFrameBuilder(200, 60).build())},
      {"noise", with_noise(to_bitmap(HudFrameBuilder(1380, 111, {29, 39, 69}).build()), 3)},
      {"bands", to_bitmap(banded.build())},
  };
  for (const auto& c : flat) {
    for (auto layout : {OcrLayout::single_line, OcrLayout::single_block, OcrLayout::sparse_text}) {
      SCOPED_TRACE(fmt::format("{} in layout {}", c.name, static_cast<int>(layout)));
      const auto result = engine_->recognize(c.bitmap, layout);
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->text, "");
      EXPECT_TRUE(result->lines.empty());
    }
  }
  EXPECT_EQ(engine_->recognize(OcrBitmap{10, 10, std::vector<std::uint8_t>(12)}, OcrLayout::single_line).error().code,
            "ocr_start_failed");
  EXPECT_EQ(engine_->recognize(OcrBitmap{}, OcrLayout::single_line).error().code, "ocr_start_failed");
}

// A bitmap cut on a channel threshold (dark text on white only) is handed
// over as the engine's binary image: it reads the same text in the same
// boxes as the colour pixels, at widths that do and do not fill their last
// byte, in both layouts the profile uses for it. A bitmap with grey levels
// under the same plan is read as it is.
TEST_F(TesseractEngineTest, ThresholdCutBitmapsAreReadAsBinaryImages) {
  OcrReadPlan cut;
  cut.preparation = OcrPreparation::brightest_channel;
  cut.threshold = 200;
  for (const std::uint32_t width : {360u, 365u}) {
    HudFrameBuilder hud(width, 80, {255, 255, 255});
    hud.text({0.05, 0.1, 0.9, 0.8}, "DEFUSED", TextStyle{HudFont::roboto_bold, 0.45, {0, 0, 0}});
    OcrBitmap bitmap = to_bitmap(hud.build());
    // Anti-aliased edges to the two levels, as the preparation leaves them.
    for (std::size_t i = 0; i < bitmap.rgba.size(); i += 4) {
      const std::uint8_t level = bitmap.rgba[i] < 128 ? 0 : 255;
      bitmap.rgba[i] = bitmap.rgba[i + 1] = bitmap.rgba[i + 2] = level;
    }
    for (const OcrLayout layout : {OcrLayout::single_line, OcrLayout::sparse_text}) {
      SCOPED_TRACE(fmt::format("width {} layout {}", width, static_cast<int>(layout)));
      const auto result = engine_->recognize_planned(bitmap, layout, cut);
      const auto as_colour = engine_->recognize(bitmap, layout);
      ASSERT_TRUE(result.has_value());
      ASSERT_TRUE(as_colour.has_value());
      EXPECT_EQ(result->text, "DEFUSED");
      ASSERT_EQ(result->lines.size(), 1u);
      ASSERT_EQ(as_colour->lines.size(), 1u);
      ASSERT_EQ(result->lines[0].words.size(), 1u);
      ASSERT_EQ(as_colour->lines[0].words.size(), 1u);
      // The same pixels, whichever way they were handed over.
      EXPECT_EQ(result->lines[0].words[0].box, as_colour->lines[0].words[0].box);
    }
  }
  HudFrameBuilder grey(360, 80, {30, 30, 36});
  grey.text({0.05, 0.1, 0.9, 0.8}, "DEFUSED", left_aligned(0.45));
  const auto result = engine_->recognize_planned(to_bitmap(grey.build()), OcrLayout::single_line, cut);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "DEFUSED");
}

// Text well above the noise floor is still read, however dim, on a banded
// background.
TEST_F(TesseractEngineTest, DimTextBesideBandsIsRead) {
  HudFrameBuilder hud(480, 80, {30, 30, 36});
  hud.fill_rect({0, 0, 1, 0.12}, {90, 120, 170});
  hud.text({0.05, 0.15, 0.9, 0.8}, "DEFENDERS", TextStyle{HudFont::roboto_bold, 0.45, {80, 80, 90}});
  const auto frame = hud.build();
  fixtures::DumpOnFailure dump(frame, "dim");
  const auto result = engine_->recognize(to_bitmap(frame), OcrLayout::single_line);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "DEFENDERS");
}

// Scores, the timer and health are figures only and read with the figures
// model; every other kind of text keeps the language's models.
TEST(TesseractProfileTest, OnlyFigureFamiliesAreReadAsFigures) {
  using Family = OcrRegionFamily;
  for (const Family family : {Family::other, Family::score, Family::timer, Family::health, Family::callout,
                              Family::killer, Family::banner, Family::match_end, Family::agent_card,
                              Family::screen_text, Family::menu_text, Family::spectate, Family::side_label}) {
    for (const bool binarize : {false, true}) {
      SCOPED_TRACE(fmt::format("family {} binarized {}", static_cast<int>(family), binarize));
      const OcrReadPlan plan = tesseract_read_plan(OcrReadRequest{family, 3, binarize, 160, 40});
      const bool figures = family == Family::score || family == Family::timer || family == Family::health;
      EXPECT_EQ(plan.figures_only, figures);
    }
  }
}

// The busy screens' families are read with one model where the engine pairs
// two; the figures, the location line, the kill card, the spectated
// player's panel, the end screen's title and the agent-select caption keep
// what they had.
TEST(TesseractProfileTest, BusyScreenFamiliesNeedOneModel) {
  using Family = OcrRegionFamily;
  const struct {
    Family family;
    bool one_model;
  } cases[] = {
      {Family::other, true},        {Family::killer, false},     {Family::banner, true},
      {Family::agent_card, true},   {Family::menu_text, true},   {Family::spectate, false},
      {Family::side_label, true},   {Family::score, false},      {Family::timer, false},
      {Family::health, false},      {Family::callout, false},    {Family::match_end, false},
      {Family::screen_text, false},
  };
  for (const auto& c : cases) {
    for (const bool binarize : {false, true}) {
      SCOPED_TRACE(fmt::format("family {} binarized {}", static_cast<int>(c.family), binarize));
      EXPECT_EQ(tesseract_read_plan(OcrReadRequest{c.family, 1, binarize, 160, 40, 1080}).one_model_enough,
                c.one_model);
    }
  }
}

// Only the timer's region is held to a character set: the score strip also
// shows the mode's title once a match is over, and health shares no
// characters with it.
TEST(TesseractProfileTest, OnlyTheTimerHasACharacterSet) {
  using Family = OcrRegionFamily;
  for (const Family family : {Family::other, Family::score, Family::timer, Family::health, Family::callout,
                              Family::killer, Family::banner, Family::spectate}) {
    for (const bool binarize : {false, true}) {
      SCOPED_TRACE(fmt::format("family {} binarized {}", static_cast<int>(family), binarize));
      const OcrReadPlan plan = tesseract_read_plan(OcrReadRequest{family, 3, binarize, 160, 40});
      EXPECT_EQ(plan.characters, family == Family::timer ? "0123456789:." : "");
    }
  }
}

// On a frame a third taller than 1080 lines or more, the strip's crops and
// the timer's region are first shrunk to their size as on a 1080-line
// frame, by area averaging, and only then brought to their bitmap's height
// (80 and 128 lines); on smaller frames, for the timer's binarised read as
// asked, and for every other family, the crop goes to the bitmap in one
// resample.
TEST(TesseractProfileTest, TheStripAndTheTimerAreShrunkToTheirTextSizeOnTallFramesFirst) {
  using Family = OcrRegionFamily;
  const struct {
    Family family;
    bool binarize;
    std::uint32_t crop_height;
    std::uint32_t frame_height;
    std::uint32_t shrink_first_to;
  } cases[] = {
      {Family::score, false, 65, 1080, 0},   {Family::score, false, 72, 1200, 0},
      {Family::score, false, 86, 1440, 65},  {Family::score, false, 72, 1440, 54},
      {Family::score, true, 96, 1600, 65},   {Family::score, false, 130, 2160, 65},
      {Family::score, false, 36, 720, 0},    {Family::score, false, 65, 0, 0},
      {Family::timer, false, 86, 2160, 43},  {Family::timer, false, 43, 1080, 0},
      {Family::timer, true, 86, 2160, 0},    {Family::health, false, 172, 2160, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("family {} binarized {} crop {} frame {}", static_cast<int>(c.family), c.binarize,
                             c.crop_height, c.frame_height));
    const OcrReadPlan plan =
        tesseract_read_plan(OcrReadRequest{c.family, 5, c.binarize, 165, c.crop_height, c.frame_height});
    EXPECT_EQ(plan.shrink_first_to, c.shrink_first_to);
    if (c.family == Family::score) {
      EXPECT_EQ(plan.bitmap_height, std::optional<std::uint32_t>(80));
    }
    if (c.family == Family::timer && !c.binarize) {
      EXPECT_EQ(plan.bitmap_height, std::optional<std::uint32_t>(128));
    }
  }
}

// The bitmap's height per family and crop: the score strip brings every
// crop to one height (its figures stand as tall on every screen), the
// location line and the screen captions grow with the requested upscale
// from the size their crop has on a 1080-line frame (the location line's
// two sizes stay two reads on every frame, its smallest crops reach a
// floor; without a frame height the crop is taken as it is), the end-screen
// title shrinks to its bound, the killer card's second read keeps the
// enlargement asked for, the others take a fixed height or the size the
// reader asked for; the banners, the killer card, the end screen, the agent
// card, the captions and the side labels are read as sparse text, the
// spectated player's panel as a block. Only health drops thin strokes after
// its cuts.
TEST(TesseractProfileTest, BitmapHeightAndLayoutFollowTheFamilyAndTheCrop) {
  using Family = OcrRegionFamily;
  const struct {
    Family family;
    bool binarize;
    std::uint32_t scale;
    std::uint32_t crop_height;
    std::uint32_t frame_height;
    std::optional<std::uint32_t> bitmap_height;
    std::optional<OcrLayout> layout;
    std::uint8_t min_stroke;
  } cases[] = {
      {Family::score, false, 3, 36, 720, 80, std::nullopt, 0},   // 720 lines, the 5 % crop
      {Family::score, false, 3, 65, 1080, 80, std::nullopt, 0},  // 1080, the 6 % crop
      {Family::score, true, 3, 96, 1600, 80, std::nullopt, 0},   // 1600, binarised request alike
      {Family::score, false, 3, 130, 2160, 80, std::nullopt, 0}, // 2160
      {Family::timer, false, 3, 43, 1080, 128, std::nullopt, 0},
      {Family::health, false, 3, 86, 1080, 96, std::nullopt, 3},
      {Family::health, true, 3, 58, 720, 72, std::nullopt, 3},  // the second cut: figures near 29 px
      {Family::callout, false, 1, 32, 1080, 80, std::nullopt, 0},  // 1080, as cut: up to the floor
      {Family::callout, false, 2, 32, 1080, 96, std::nullopt, 0},  // 1080, at twice the size
      {Family::callout, false, 1, 21, 720, 80, std::nullopt, 0},   // 720: the same two sizes
      {Family::callout, false, 2, 21, 720, 96, std::nullopt, 0},
      {Family::callout, false, 2, 36, 1200, 96, std::nullopt, 0},  // 1200 and 1600: the same again
      {Family::callout, false, 2, 48, 1600, 96, std::nullopt, 0},
      {Family::callout, false, 2, 21, 0, 80, std::nullopt, 0},     // no frame height: the crop as it is
      {Family::callout, true, 2, 32, 1080, 64, std::nullopt, 0},   // the cut read: twice the 1080 crop
      {Family::callout, true, 2, 24, 800, 64, std::nullopt, 0},
      {Family::spectate, false, 3, 65, 1080, std::nullopt, OcrLayout::single_block, 0},
      {Family::spectate, true, 3, 65, 1080, std::nullopt, std::nullopt, 0},
      {Family::killer, false, 1, 129, 1080, 129, OcrLayout::sparse_text, 0},  // the card as cut
      {Family::killer, false, 1, 258, 2160, 258, OcrLayout::sparse_text, 0},  // as cut on a tall frame too
      {Family::killer, true, 3, 129, 1080, 387, OcrLayout::sparse_text, 0},  // the card again, at the size asked
      {Family::killer, true, 3, 86, 720, 258, OcrLayout::sparse_text, 0},    // 720: still three times the crop
      {Family::killer, true, 1, 216, 720, 324, OcrLayout::sparse_text, 0},   // 720 as cut: up to its 1080 size
      {Family::killer, true, 1, 240, 800, 324, OcrLayout::sparse_text, 0},
      {Family::killer, true, 1, 324, 1080, 324, OcrLayout::sparse_text, 0},  // 1080 and taller: as cut
      {Family::killer, true, 1, 432, 1440, 432, OcrLayout::sparse_text, 0},
      {Family::banner, false, 3, 151, 1080, std::nullopt, OcrLayout::sparse_text, 0},
      {Family::banner, true, 3, 151, 1080, std::nullopt, std::nullopt, 0},
      {Family::match_end, false, 1, 194, 1080, 128, OcrLayout::sparse_text, 0},
      {Family::match_end, false, 3, 86, 1080, 86, OcrLayout::sparse_text, 0},
      {Family::agent_card, false, 1, 172, 1080, std::nullopt, OcrLayout::sparse_text, 0},
      {Family::screen_text, false, 1, 151, 1080, 377, OcrLayout::sparse_text, 0},
      {Family::screen_text, false, 1, 201, 1440, 377, OcrLayout::sparse_text, 0},
      {Family::screen_text, false, 1, 100, 720, 375, OcrLayout::sparse_text, 0},
      {Family::menu_text, false, 1, 216, 1080, 540, OcrLayout::sparse_text, 0},
      {Family::menu_text, false, 1, 288, 1440, 540, OcrLayout::sparse_text, 0},
      {Family::side_label, false, 1, 38, 1080, std::nullopt, OcrLayout::sparse_text, 0},
      {Family::side_label, true, 1, 38, 1080, std::nullopt, std::nullopt, 0},
      {Family::other, false, 3, 151, 1080, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("family {} binarized {} scale {} crop {} frame {}", static_cast<int>(c.family),
                             c.binarize, c.scale, c.crop_height, c.frame_height));
    const OcrReadPlan plan =
        tesseract_read_plan(OcrReadRequest{c.family, c.scale, c.binarize, 160, c.crop_height, c.frame_height});
    EXPECT_EQ(plan.bitmap_height, c.bitmap_height);
    EXPECT_EQ(plan.layout, c.layout);
    EXPECT_EQ(plan.min_stroke, c.min_stroke);
  }
  OcrReadPlan as_asked;
  as_asked.one_model_enough = true;
  EXPECT_EQ(tesseract_read_plan(OcrReadRequest{Family::other, 3, true, 160, 151}), as_asked);
}

// On frames of fewer than 1080 lines the small-text families' cuts follow
// the share of a thin stroke's rise the frame keeps (its lines over 1080):
// the menus' captions lowered as a whole, the spectated player's prompt and
// the corner caption's second read measured from each pixel's surround; the
// corner's first read and every frame of 1080 lines or more keep the cut.
TEST(TesseractProfileTest, SmallTextCutsFollowTheFrameSize) {
  using Family = OcrRegionFamily;
  const struct {
    Family family;
    bool binarize;
    std::uint32_t frame_height;
    std::uint8_t threshold;
    std::uint16_t share;
    std::uint8_t window;
  } cases[] = {
      {Family::menu_text, false, 720, 73, 1000, 0},
      {Family::menu_text, false, 900, 92, 1000, 0},
      {Family::menu_text, false, 1080, 110, 1000, 0},
      {Family::menu_text, false, 1440, 110, 1000, 0},
      {Family::menu_text, false, 0, 110, 1000, 0},  // no frame height: as set
      {Family::spectate, false, 720, 180, 667, 15},
      {Family::spectate, false, 800, 180, 741, 15},
      {Family::spectate, false, 1080, 180, 1000, 15},
      {Family::spectate, false, 1200, 180, 1000, 15},
      {Family::screen_text, false, 720, 150, 1000, 0},  // the first read keeps its cut
      {Family::screen_text, true, 720, 150, 667, 15},
      {Family::screen_text, true, 900, 150, 833, 15},
      {Family::screen_text, true, 1065, 150, 986, 15},
      {Family::screen_text, true, 1080, 150, 1000, 15},
      {Family::banner, false, 720, 180, 1000, 0},  // other families unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("family {} binarized {} frame {}", static_cast<int>(c.family), c.binarize,
                             c.frame_height));
    const OcrReadPlan plan = tesseract_read_plan(OcrReadRequest{c.family, 1, c.binarize, 150, 100, c.frame_height});
    EXPECT_EQ(plan.threshold, c.threshold);
    EXPECT_EQ(plan.stroke_share_per_mille, c.share);
    EXPECT_EQ(plan.surround_window, c.window);
    // Only the corner's second read cuts at most so far over the surround.
    EXPECT_EQ(plan.surround_rise_at_most, c.family == Family::screen_text && c.binarize ? 80 : 0);
  }
}

// A figures plan reads the figures, with the English model or, where only
// other models are installed, with the engine's own.
TEST(TesseractBackendTest, FiguresPlanReadsFiguresWithAndWithoutTheEnglishModel) {
  test::TempDir turkish_only;
  const std::filesystem::path folders[] = {kDebianTessdata, model_folder(turkish_only, {"tur"})};
  HudFrameBuilder hud(360, 80);
  hud.text({0, 0, 1, 1}, "13.89", TextStyle{HudFont::roboto_bold, 0.5});
  const auto frame = hud.build();
  fixtures::DumpOnFailure dump(frame, "figures");
  OcrReadPlan figures;
  figures.figures_only = true;
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.string());
    TesseractBackend backend(TesseractOptions{folder, std::nullopt});
    auto engine = backend.create_for_language("tr");
    ASSERT_TRUE(engine.has_value()) << describe(engine.error());
    const auto result = (*engine)->recognize_planned(to_bitmap(frame), OcrLayout::single_line, figures);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "13.89");
  }
}

// A character set holds the read to its characters, and is forgotten by the
// next read without one.
TEST_F(TesseractEngineTest, CharacterSetHoldsOneReadOnly) {
  HudFrameBuilder hud(360, 80);
  hud.text({0, 0, 1, 1}, "DEFUSED", TextStyle{HudFont::roboto_bold, 0.5});
  const auto bitmap = to_bitmap(hud.build());
  OcrReadPlan figures;
  figures.figures_only = true;
  figures.characters = "0123456789:.";
  const auto held = engine_->recognize_planned(bitmap, OcrLayout::single_line, figures);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->text.find_first_not_of("0123456789:. "), std::string::npos) << held->text;
  figures.characters = {};
  const auto free = engine_->recognize_planned(bitmap, OcrLayout::single_line, figures);
  ASSERT_TRUE(free.has_value());
  EXPECT_EQ(free->text, "DEFUSED");
}

// One engine shared by several threads: calls are serialised, every answer is whole.
TEST_F(TesseractEngineTest, ConcurrentCallsOnOneEngine) {
  const char* texts[] = {"DEFENDERS", "ATTACKERS", "SPECTATING", "1:34"};
  std::vector<OcrBitmap> bitmaps;
  for (const char* text : texts) {
    HudFrameBuilder hud(360, 70);
    hud.text({0, 0, 1, 1}, text, TextStyle{HudFont::roboto_bold, 0.45});
    bitmaps.push_back(to_bitmap(hud.build()));
  }
  std::mutex mutex;
  std::vector<std::string> wrong;
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const std::size_t i = (t + static_cast<std::size_t>(round)) % 4;
        const auto result = engine_->recognize(bitmaps[i], OcrLayout::single_line);
        if (!result || result->text != texts[i]) {
          std::lock_guard lock(mutex);
          wrong.push_back(std::string(texts[i]) + " -> " + (result ? result->text : describe(result.error())));
        }
      }
    });
  }
  threads.clear();
  EXPECT_THAT(wrong, ::testing::IsEmpty());
}

}  // namespace
}  // namespace orvek::platform::linux_os
