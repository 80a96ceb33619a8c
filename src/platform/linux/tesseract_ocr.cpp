#include "platform/linux/tesseract_ocr.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/linux/tesseract_profile.h"

namespace orvek::platform::linux_os {

namespace {

constexpr const char* kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// Crops reach the engine already scaled to about the size they have on a
// 1080-line screen; the resolution only silences the engine's guess.
constexpr int kSourcePpi = 300;

// The readers ask for ×3 to ×6 enlargements chosen for another engine: a
// score strip comes out 3840x430 with 200 px digits, which this engine reads
// slower and no better than text a third that size. Line regions are handed
// over at most this tall (text about 50-60 px). Measured on the drawn HUD:
// at 96 the round timer's colon is lost on 1440-line frames; 128 keeps every
// reading right and makes a strip read about five times cheaper.
constexpr std::uint32_t kBestLineHeight = 128;

// Block regions (several lines, or one big title) are asked at x3 as well.
// The engine scales every line it finds to its model's height itself, so
// beyond this factor a 1080-line HUD's text gains nothing but pixels to
// resample, threshold and segment.
constexpr double kBestBlockUpscale = 2.0;

struct ModelLanguage {
  std::string_view model;    // traineddata base name
  std::string_view primary;  // ISO 639-1 subtag
  std::string_view tag;      // what the engine reports
};

constexpr std::array kModelLanguages{
    ModelLanguage{"eng", "en", "en-US"}, ModelLanguage{"tur", "tr", "tr"}, ModelLanguage{"deu", "de", "de"},
    ModelLanguage{"fra", "fr", "fr"},    ModelLanguage{"spa", "es", "es"}, ModelLanguage{"ita", "it", "it"},
    ModelLanguage{"por", "pt", "pt"},    ModelLanguage{"rus", "ru", "ru"}, ModelLanguage{"pol", "pl", "pl"},
    ModelLanguage{"nld", "nl", "nl"},
};

const ModelLanguage* language_of_model(std::string_view model) {
  for (const auto& entry : kModelLanguages) {
    if (entry.model == model) return &entry;
  }
  return nullptr;
}

const ModelLanguage* language_of_primary(std::string_view primary) {
  for (const auto& entry : kModelLanguages) {
    if (entry.primary == primary) return &entry;
  }
  return nullptr;
}

std::string primary_subtag(std::string_view tag) {
  std::string primary;
  for (char c : tag) {
    if (c == '-' || c == '_') break;
    primary.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return primary;
}

// Tesseract parallelises inside one recognition with OpenMP; with several OCR
// threads that multiplies into oversubscription, so each thread opts out once.
void disable_openmp_nesting_on_this_thread() {
  thread_local bool done = false;
  if (done) return;
  omp_set_max_active_levels(0);
  done = true;
}

// Below this spread of levels within one row, per channel, a row holds no
// stroke of any glyph: text differs from its background by far more, while
// resampling and capture noise leave a level or two on a flat area.
constexpr int kFlatRowSpread = 12;

bool is_flat_row(const std::uint8_t* row, std::uint32_t width) {
  std::array<std::uint8_t, 3> low{row[0], row[1], row[2]};
  std::array<std::uint8_t, 3> high = low;
  for (std::uint32_t x = 1; x < width; ++x) {
    const std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
    for (std::size_t c = 0; c < 3; ++c) {
      low[c] = std::min(low[c], px[c]);
      high[c] = std::max(high[c], px[c]);
    }
  }
  for (std::size_t c = 0; c < 3; ++c) {
    if (high[c] - low[c] > kFlatRowSpread) return false;
  }
  return true;
}

// A bitmap made only of flat rows (one colour, or horizontal bands such as a
// bar's edge over a panel) holds no text. The engine would still read a line
// into it: its threshold turns a level of noise into specks, and a band one
// row-group tall becomes a "word" as wide as the bitmap that is stretched to
// the model's line height; such reads cost up to 100 times a real one.
bool holds_no_text(const OcrBitmap& bitmap) {
  const std::size_t stride = static_cast<std::size_t>(bitmap.width) * 4;
  for (std::uint32_t y = 0; y < bitmap.height; ++y) {
    if (!is_flat_row(bitmap.rgba.data() + y * stride, bitmap.width)) return false;
  }
  return true;
}

// A bitmap the profile cut on a channel threshold holds dark text on white
// and nothing else. The engine reads every word it is unsure of a second
// time inverted, for light text on dark; on such a bitmap that reads white
// strokes on black, which never wins, and doubles the cost of the words a
// HUD line is full of (chevrons, icons, a lone digit). The plain read beside
// it comes with the same plan but with its colours, and keeps the retry.
bool is_threshold_cut(const OcrBitmap& bitmap, const OcrReadPlan& plan) {
  if (plan.preparation != OcrPreparation::darkest_channel && plan.preparation != OcrPreparation::brightest_channel &&
      plan.preparation != OcrPreparation::darkest_figures &&
      plan.preparation != OcrPreparation::darkest_raised &&
      plan.preparation != OcrPreparation::figures_on_surround &&
      plan.preparation != OcrPreparation::darkest_unless_field) {
    return false;
  }
  for (std::size_t i = 0; i + 3 < bitmap.rgba.size(); i += 4) {
    const std::uint8_t level = bitmap.rgba[i];
    if ((level != 0 && level != 255) || bitmap.rgba[i + 1] != level || bitmap.rgba[i + 2] != level) return false;
  }
  return true;
}

// A threshold cut as the engine's binary image: one bit a pixel, the first
// pixel in a byte's top bit, 1 for white, rows padded to whole bytes. Handed
// over so, it skips the engine's own threshold pass, which over a bitmap of
// two levels only finds the same cut again.
std::vector<std::uint8_t> packed_bits(const OcrBitmap& bitmap) {
  const std::size_t row_bytes = (static_cast<std::size_t>(bitmap.width) + 7) / 8;
  std::vector<std::uint8_t> bits(row_bytes * bitmap.height, 0);
  const std::uint8_t* px = bitmap.rgba.data();
  for (std::uint32_t y = 0; y < bitmap.height; ++y) {
    std::uint8_t* row = bits.data() + y * row_bytes;
    for (std::uint32_t x = 0; x < bitmap.width; ++x, px += 4) {
      if (px[0] != 0) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
    }
  }
  return bits;
}

OcrResult collect_result(tesseract::TessBaseAPI& api) {
  OcrResult result;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_WORD)) return result;
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || result.lines.empty()) result.lines.emplace_back();
    std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!word || word[0] == '\0') continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
    result.lines.back().words.push_back(OcrWord{word.get(), OcrBox{left, top, right - left, bottom - top}});
  } while (it->Next(tesseract::RIL_WORD));

  std::erase_if(result.lines, [](const OcrLine& line) { return line.words.empty(); });
  for (auto& line : result.lines) {
    for (const auto& word : line.words) {
      if (!line.text.empty()) line.text.push_back(' ');
      line.text += word.text;
    }
    if (!result.text.empty()) result.text.push_back('\n');
    result.text += line.text;
  }
  return result;
}

// Figures and signs (scores, the timer, health) are read with the English
// model alone: they mean the same in every language, and with two models
// loaded the engine reads every uncertain word again with the second one. A
// score strip reads in about 60 % of the time. Its inverted-line retry stays
// on for plain reads: without it light figures on a dark panel are lost.
constexpr const char* kFiguresModel = "eng";

// Whether `models` ("tur+eng") pairs `model` with another.
bool pairs_with(std::string_view models, std::string_view model) {
  if (models.find('+') == std::string_view::npos) return false;
  while (!models.empty()) {
    const std::size_t plus = models.find('+');
    if (models.substr(0, plus) == model) return true;
    if (plus == std::string_view::npos) break;
    models.remove_prefix(plus + 1);
  }
  return false;
}

class TesseractEngine final : public OcrEngine {
 public:
  TesseractEngine(std::unique_ptr<tesseract::TessBaseAPI> api, std::unique_ptr<tesseract::TessBaseAPI> figures_api,
                  bool pairs_with_figures_model, std::string tag)
      : api_(std::move(api)),
        figures_api_(std::move(figures_api)),
        pairs_with_figures_model_(pairs_with_figures_model && figures_api_ != nullptr),
        tag_(std::move(tag)) {}
  ~TesseractEngine() override {
    std::lock_guard lock(mutex_);
    api_->End();
    if (figures_api_) figures_api_->End();
  }

  Result<std::string> recognizer_language() const override { return tag_; }

  std::optional<std::uint32_t> best_line_height() const override { return kBestLineHeight; }

  std::optional<double> best_block_upscale() const override { return kBestBlockUpscale; }

  OcrReadPlan plan_read(const OcrReadRequest& request) const override { return tesseract_read_plan(request); }

  // Every call sets the page mode, inversion and character set it reads
  // with, and the line model learns nothing from what it read before.
  bool answers_are_repeatable() const override { return true; }

  Result<OcrResult> recognize(const OcrBitmap& bitmap, OcrLayout layout) override {
    return recognize_with(*api_, bitmap, layout, false, {});
  }

  Result<OcrResult> recognize_planned(const OcrBitmap& bitmap, OcrLayout layout, const OcrReadPlan& plan) override {
    return recognize_with(api_for(plan), bitmap, layout, is_threshold_cut(bitmap, plan), plan.characters);
  }

 private:
  // With two models paired the engine reads every line it is not sure of a
  // second time with the other one. Text that the English model alone reads
  // as well, once folded (the capitals of either client's menus, cards and
  // banners, agent and map names), is read with it alone where the pair holds
  // it: on a busy screen nearly every line is a name, a figure or noise the
  // engine is not sure of, and each was read twice for nothing.
  tesseract::TessBaseAPI& api_for(const OcrReadPlan& plan) const {
    if (plan.figures_only && figures_api_) return *figures_api_;
    if (plan.one_model_enough && pairs_with_figures_model_) return *figures_api_;
    return *api_;
  }

  Result<OcrResult> recognize_with(tesseract::TessBaseAPI& api, const OcrBitmap& bitmap, OcrLayout layout,
                                   bool threshold_cut, std::string_view characters) {
    if (!bitmap.is_consistent()) {
      return fail("ocr_start_failed",
                  fmt::format("bitmap {}x{} with {} bytes", bitmap.width, bitmap.height, bitmap.rgba.size()));
    }
    if (bitmap.width > INT_MAX / 4 || bitmap.height > INT_MAX) {
      return fail("ocr_start_failed", fmt::format("bitmap {}x{} too large", bitmap.width, bitmap.height));
    }
    if (holds_no_text(bitmap)) return OcrResult{};
    disable_openmp_nesting_on_this_thread();
    const int width = static_cast<int>(bitmap.width);
    const int height = static_cast<int>(bitmap.height);
    // The engine keeps per-image state between these calls: never two at once.
    std::lock_guard lock(mutex_);
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(layout));
    api.SetVariable("tessedit_do_invert", threshold_cut ? "0" : "1");
    // Set on every call, so one region's character set never carries over to the next read.
    api.SetVariable("tessedit_char_whitelist", std::string(characters).c_str());
    std::vector<std::uint8_t> bits;
    if (threshold_cut) {
      bits = packed_bits(bitmap);
      api.SetImage(bits.data(), width, height, 0, static_cast<int>(bits.size() / bitmap.height));
    } else {
      api.SetImage(bitmap.rgba.data(), width, height, 4, width * 4);
    }
    api.SetSourceResolution(kSourcePpi);
    if (api.Recognize(nullptr) != 0) {
      api.Clear();
      return fail("ocr_failed", "the engine could not recognise the bitmap");
    }
    OcrResult result = collect_result(api);
    api.Clear();
    return result;
  }

  mutable std::mutex mutex_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::unique_ptr<tesseract::TessBaseAPI> figures_api_;  // null without the English model
  const bool pairs_with_figures_model_;                   // the figures model is one of api_'s pair
  const std::string tag_;
};

std::unique_ptr<tesseract::TessBaseAPI> start_api(const std::string& datapath, const std::string& models) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  const std::vector<std::string> names{"debug_file"};
  const std::vector<std::string> values{"/dev/null"};
  if (api->Init(datapath.c_str(), models.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
    return nullptr;
  }
  api->SetVariable("debug_file", "/dev/null");
  return api;
}

Result<std::shared_ptr<OcrEngine>> start_engine(const std::filesystem::path& tessdata, const std::string& models,
                                                std::string tag) {
  const std::string datapath = tessdata.string();
  auto api = start_api(datapath, models);
  if (!api) return fail("ocr_init_failed", fmt::format("models '{}' in {}", models, datapath));
  std::error_code ec;
  std::unique_ptr<tesseract::TessBaseAPI> figures_api;
  if (std::filesystem::exists(tessdata / (std::string(kFiguresModel) + ".traineddata"), ec)) {
    figures_api = start_api(datapath, kFiguresModel);
  }
  return std::shared_ptr<OcrEngine>(std::make_shared<TesseractEngine>(
      std::move(api), std::move(figures_api), pairs_with(models, kFiguresModel), std::move(tag)));
}

std::filesystem::path default_tessdata_dir() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') return prefix;
  return kDebianTessdata;
}

std::vector<std::string> profile_languages_from_environment() {
  std::vector<std::string> out;
  auto add = [&out](std::string_view locale) {
    std::string tag = locale_to_bcp47(locale);
    if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  };
  if (const char* list = std::getenv("LANGUAGE"); list != nullptr) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); value != nullptr) add(value);
  }
  return out;
}

}  // namespace

std::string locale_to_bcp47(std::string_view locale) {
  const auto cut = locale.find_first_of(".@");
  locale = locale.substr(0, cut);
  while (!locale.empty() && locale.front() == ' ') locale.remove_prefix(1);
  while (!locale.empty() && locale.back() == ' ') locale.remove_suffix(1);
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

TesseractBackend::TesseractBackend(TesseractOptions options)
    : tessdata_dir_(options.tessdata_dir.empty() ? default_tessdata_dir() : std::move(options.tessdata_dir)),
      profile_languages_(std::move(options.profile_languages)) {}

std::vector<std::string> TesseractBackend::installed_models() const {
  std::vector<std::string> models;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(tessdata_dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != ".traineddata") continue;
    std::string stem = path.stem().string();
    // The script-detection model recognises no language.
    if (stem == "osd" || stem == "equ") continue;
    models.push_back(std::move(stem));
  }
  std::sort(models.begin(), models.end());
  return models;
}

Result<std::vector<std::string>> TesseractBackend::available_languages() {
  std::error_code ec;
  if (!std::filesystem::is_directory(tessdata_dir_, ec)) {
    return fail("ocr_languages_unreadable", fmt::format("no model folder at {}", tessdata_dir_.string()));
  }
  std::vector<std::string> tags;
  for (const auto& model : installed_models()) {
    const ModelLanguage* language = language_of_model(model);
    tags.push_back(language != nullptr ? std::string(language->tag) : model);
  }
  return tags;
}

std::optional<std::string> TesseractBackend::models_for(std::string_view bcp47_tag) const {
  const std::string primary = primary_subtag(bcp47_tag);
  const auto models = installed_models();
  auto installed = [&models](std::string_view model) {
    return std::find(models.begin(), models.end(), model) != models.end();
  };
  const ModelLanguage* language = language_of_primary(primary);
  if (language == nullptr || !installed(language->model)) return std::nullopt;
  // English and Turkish HUD texts are mixed in both clients, so the two
  // models are paired, Turkish first: with English first the engine drops
  // the marks of Ğ, Ş, Ö, Ü, while Turkish first still reads English words.
  if ((primary == "en" || primary == "tr") && installed("tur") && installed("eng")) return std::string("tur+eng");
  return std::string(language->model);
}

Result<std::shared_ptr<OcrEngine>> TesseractBackend::create_for_language(std::string_view bcp47_tag) {
  const auto models = models_for(bcp47_tag);
  if (!models) return fail("ocr_language_unavailable", fmt::format("no installed model for '{}'", bcp47_tag));
  const ModelLanguage* language = language_of_primary(primary_subtag(bcp47_tag));
  return start_engine(tessdata_dir_, *models, std::string(language->tag));
}

Result<std::shared_ptr<OcrEngine>> TesseractBackend::create_for_user_profile() {
  const auto languages = profile_languages_ ? *profile_languages_ : profile_languages_from_environment();
  for (const auto& entry : languages) {
    const std::string tag = entry.find_first_of("_.@") != std::string::npos ? locale_to_bcp47(entry) : entry;
    if (!models_for(tag)) continue;
    return create_for_language(tag);
  }
  return fail("ocr_language_unavailable", "none of the profile languages has an installed model");
}

}  // namespace orvek::platform::linux_os
