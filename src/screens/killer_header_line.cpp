#include "screens/killer_header_line.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/log.h"
#include "ocr/ocr_budget.h"
#include "ocr/region_image.h"
#include "ocr/region_recognizer.h"

namespace orvek::screens {
namespace {

constexpr std::string_view kHeaderLineTag = "OCR-DEATH";

// A stroke of the header stands 110 to 200 levels over its band on the real
// cards (60 on the faintest blurred ones); the band's own grain, a
// translucent band's scene and compression stay within 40. The band is
// what the row keeps where every run of light pixels narrower than the
// tallest line is taken down to its surround: the header's strokes are a
// pixel or two wide, while a translucent band lit on one side, a white
// stripe across the card or a wide picture stays as it is.
constexpr int kInkRise = 60;
constexpr std::uint32_t kMinInkPixels = 2;

// Capitals near this height read best; the header's are enlarged to it.
constexpr double kLineLetterHeight = 30;
constexpr std::uint32_t kMaxLineUpscale = 6;
// The line is read only where its lightest strokes stand this far over its
// band, and only pixels from the floor up are ink: the darkest band seen
// is near 30, the dimmest header strokes near 80.
constexpr std::uint8_t kLineCutFloor = 60;
constexpr std::uint8_t kLineMinContrast = 50;
// A band may be translucent: over a wall lit on one side the header's left
// letters stand 35 levels over a dark band and its right ones 100 over a
// light one, and no one cut keeps both. A stroke is cut on its rise over its
// own surround instead, the level a square of half the line's height leaves
// (wider than the strokes, a pixel or two at 720 to 1080 lines, narrower
// than the band between the letters).
constexpr std::uint8_t kLineStrokeRise = 30;
constexpr double kLineSurroundPerHeight = 0.5;

// Where the header line is looked for: on the row of a header word, or
// above the combat report's title, over the title's columns widened by half
// its width on each side (the header is centred on the card, as the title
// is, and its longest form, "KILLED BY BRIMSTONE", is about as wide as the
// title). The header's middle was seen 10.5 to 12.3 title heights above the
// title's top on the cards of 720 to 1200 lines, its capitals three
// quarters of a title high.
constexpr double kHeaderAboveTitleFrom = 13.0;
constexpr double kHeaderAboveTitleTo = 8.0;
constexpr double kHeaderMiddleAboveTitle = 11.0;
constexpr double kHeaderLettersPerTitle = 0.75;
// Around a header word: from this many of its heights left of it to this
// many right of it (the rest of the line), one height above and below.
constexpr double kHeaderWordsLeft = 2.0;
constexpr double kHeaderWordsRight = 12.0;
// A line of the header's capitals stands from half to this many times
// their height (a blurred or compressed stroke spreads a row each way).
constexpr double kHeaderLineMinRows = 0.5;
constexpr double kHeaderLineMaxRows = 1.6;

struct HeaderSearch {
  CardBox area;
  double expected_middle = 0;
  double letter_height = 0;
};

std::optional<HeaderSearch> header_search(const CardPlace& place) {
  if (const auto& word = place.header_word) {
    const double h = word->height();
    return HeaderSearch{CardBox{word->left - kHeaderWordsLeft * h, word->top - h, word->right + kHeaderWordsRight * h,
                                 word->bottom + h},
                        word->middle_y(), h};
  }
  if (!place.title || !place.title_span) return std::nullopt;
  const double th = place.title->height();
  const CardBox& span = *place.title_span;
  const double widen = (span.right - span.left) / 2;
  return HeaderSearch{CardBox{span.left - widen, place.title->top - kHeaderAboveTitleFrom * th, span.right + widen,
                               place.title->top - kHeaderAboveTitleTo * th},
                      place.title->top - kHeaderMiddleAboveTitle * th, kHeaderLettersPerTitle * th};
}

// `value` as a pixel coordinate within 0..limit.
std::uint32_t to_pixel(double value, std::uint32_t limit) {
  return static_cast<std::uint32_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
}

}  // namespace

std::optional<RowSpan> lone_text_line(const ocr::RgbaImage& image, double expected_middle, std::uint32_t min_rows,
                                      std::uint32_t max_rows) {
  if (!image.is_consistent() || image.width == 0 || image.height < 3) return std::nullopt;
  // A row is inked where kMinInkPixels of its pixels rise by kInkRise or
  // more over the row's band.
  const std::uint32_t window = std::max<std::uint32_t>(max_rows, 3) | 1U;
  const ocr::DarkestAndRowBand rows = ocr::darkest_and_row_band(image, window);
  std::vector<bool> inked(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::size_t from = static_cast<std::size_t>(y) * image.width;
    std::uint32_t ink = 0;
    for (std::size_t i = from; i < from + image.width; ++i) ink += rows.level[i] >= rows.band[i] + kInkRise ? 1 : 0;
    inked[y] = ink >= kMinInkPixels;
  }

  std::optional<RowSpan> best;
  double best_distance = 0;
  std::uint32_t y = 0;
  while (y < image.height) {
    if (!inked[y]) {
      ++y;
      continue;
    }
    RowSpan run{y, y};
    while (run.bottom < image.height && inked[run.bottom]) ++run.bottom;
    y = run.bottom;
    // Cut by the image's edge, the run may be part of something taller.
    if (run.top == 0 || run.bottom == image.height) continue;
    if (run.height() < min_rows || run.height() > max_rows) continue;
    const double distance = std::abs((run.top + run.bottom) / 2.0 - expected_middle);
    if (!best || distance < best_distance) {
      best = run;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<platform::OcrResult> read_lone_text_line(const capture::CaptureFrame& frame, const ocr::PixelRect& line) {
  if (!frame.is_consistent() || line.height == 0 || line.x >= frame.width || line.y >= frame.height) {
    return std::nullopt;
  }
  const std::uint32_t margin = std::max<std::uint32_t>(1, line.height / 2);
  const std::uint32_t top = line.y >= margin ? line.y - margin : 0;
  const std::uint32_t bottom = std::min(frame.height, line.y + line.height + margin);
  const std::uint32_t right = std::min(frame.width, line.x + line.width);
  const ocr::PixelRect cut{line.x, top, right - line.x, bottom - top};
  if (cut.width < ocr::kMinRegionPixels || cut.height < ocr::kMinRegionPixels) return std::nullopt;

  // The line becomes a frame of its own, read whole: the recogniser places
  // its regions as shares of a HUD laid out for 16:9 on the whole frame,
  // while the line is already in the frame's own pixels (a frame this small
  // is taken as it is).
  ocr::RgbaImage pixels = ocr::crop_frame(frame, cut);
  if (!ocr::darkest_midway_threshold(pixels, kLineCutFloor, kLineMinContrast)) return std::nullopt;
  capture::CaptureFrame piece;
  piece.width = pixels.width;
  piece.height = pixels.height;
  piece.rgba = std::move(pixels.rgba);

  const auto scale = static_cast<std::uint32_t>(
      std::clamp<long>(std::lround(kLineLetterHeight / line.height), 1, static_cast<long>(kMaxLineUpscale)));
  const auto surround = static_cast<std::uint32_t>(std::lround(kLineSurroundPerHeight * line.height * scale));
  const std::uint32_t window = std::max<std::uint32_t>(3, surround) | 1U;
  const ocr::PixelPreparation cut_line = [window](ocr::RgbaImage& image) {
    ocr::binarize_local_contrast_in_place(image, window, kLineStrokeRise, kLineCutFloor);
    ocr::clear_edge_ink_in_place(image);
  };
  auto recognition =
      ocr::recognize_prepared_region(piece, 0, 0, 1, 1, scale, cut_line, platform::OcrLayout::single_line);
  if (!recognition) {
    log::error(kHeaderLineTag, "header line cut failed: {}", recognition.error().detail);
    return std::nullopt;
  }
  if (!*recognition) return std::nullopt;
  ocr::account_ocr_call((*recognition)->started);
  platform::OcrResult result = std::move((*recognition)->result);
  if ((*recognition)->bitmap_height == 0) return result;
  const double k = static_cast<double>(cut.height) / (*recognition)->bitmap_height;
  const auto to_frame = [k](std::int32_t bitmap, std::uint32_t origin) {
    return static_cast<std::int32_t>(std::lround(origin + bitmap * k));
  };
  for (platform::OcrLine& row : result.lines) {
    for (platform::OcrWord& word : row.words) {
      const platform::OcrBox box = word.box;
      word.box.x = to_frame(box.x, cut.x);
      word.box.y = to_frame(box.y, cut.y);
      word.box.width = to_frame(box.x + box.width, cut.x) - word.box.x;
      word.box.height = to_frame(box.y + box.height, cut.y) - word.box.y;
    }
  }
  return result;
}

std::optional<platform::OcrResult> read_card_header_line(const capture::CaptureFrame& frame, const CardPlace& place) {
  const std::optional<HeaderSearch> search = header_search(place);
  if (!search || !frame.is_consistent() || search->letter_height <= 0) return std::nullopt;
  const CardBox& area = search->area;
  const std::uint32_t left = to_pixel(area.left, frame.width);
  const std::uint32_t right = to_pixel(area.right, frame.width);
  const std::uint32_t top = to_pixel(area.top, frame.height);
  const std::uint32_t bottom = to_pixel(area.bottom, frame.height);
  if (right < left + ocr::kMinRegionPixels || bottom < top + ocr::kMinRegionPixels) return std::nullopt;
  const ocr::PixelRect rect{left, top, right - left, bottom - top};
  const double letter = search->letter_height;
  const std::optional<RowSpan> rows =
      lone_text_line(ocr::crop_frame(frame, rect), search->expected_middle - top,
                     std::max<std::uint32_t>(2, static_cast<std::uint32_t>(std::lround(kHeaderLineMinRows * letter))),
                     static_cast<std::uint32_t>(std::ceil(kHeaderLineMaxRows * letter)));
  if (!rows) return std::nullopt;
  return read_lone_text_line(frame, ocr::PixelRect{rect.x, rect.y + rows->top, rect.width, rows->height()});
}

}  // namespace orvek::screens
