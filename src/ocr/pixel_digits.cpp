#include "ocr/pixel_digits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "ocr/pixel_channels.h"
#include "ocr/recognition_cache.h"
#include "ocr/region_recognizer.h"
#include "ocr/screen_regions.h"

namespace orvek::ocr {

namespace {

constexpr std::uint8_t kInkMinChannel = 190;
constexpr std::uint8_t kInkMaxSpread = 35;
constexpr std::uint32_t kMinComponentPixels = 20;
constexpr std::uint32_t kMinMaskSide = 4;
constexpr std::uint32_t kMinDigitHeight = 8;
constexpr std::uint32_t kUpscale = 8;
constexpr std::uint32_t kNormalizedLines = 1080;
constexpr double kBoxY = 0.028;
constexpr double kBoxH = 0.052;
// A blob at least 4/5 as tall as the digit is another figure, not a speck.
constexpr std::uint32_t kFigureHeightShareNum = 4;
constexpr std::uint32_t kFigureHeightShareDen = 5;
// Ink share of a 0's middle, inside its ring: resampling leaves a little.
constexpr float kMaxZeroWaist = 0.15f;
// The score stands on a panel that is dark over most scenes and nearly white
// over bright ones: the figures are brighter than the panel round them by at
// least this much, on the darkest channel, where the panel itself passes for
// ink. The panel is measured over a square a third of the box high, so a
// figure's strokes are a small part of it.
constexpr int kInkOverSurround = 12;
constexpr std::uint32_t kSurroundShareOfBox = 3;
// The figures fill about a third of the box's height; a blob under a quarter
// of it is a speck or a strand of the scene.
constexpr std::uint32_t kMinDigitShareOfBox = 4;
// Wider than this against its height, a blob is no figure of 0 to 3.
constexpr std::uint32_t kMaxAspectNum = 95;
constexpr std::uint32_t kMaxAspectDen = 100;

std::uint32_t fraction_to_pixels(double fraction, std::uint32_t side) {
  const double value = std::floor(fraction * static_cast<double>(side));
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t box_side(std::uint32_t wanted, std::uint32_t room) { return wanted == 0 ? 1 : std::min(wanted, room); }

struct Point {
  std::uint32_t x;
  std::uint32_t y;
};

InkComponent fill_component(const InkMask& mask, std::vector<std::uint8_t>& seen, Point seed) {
  InkComponent blob{0, seed.x, seed.y, seed.x, seed.y};
  std::vector<Point> stack{seed};
  seen[static_cast<std::size_t>(seed.y) * mask.width + seed.x] = 1;
  while (!stack.empty()) {
    const Point p = stack.back();
    stack.pop_back();
    ++blob.pixels;
    blob.min_x = std::min(blob.min_x, p.x);
    blob.max_x = std::max(blob.max_x, p.x);
    blob.min_y = std::min(blob.min_y, p.y);
    blob.max_y = std::max(blob.max_y, p.y);
    const std::uint32_t x0 = p.x > 0 ? p.x - 1 : 0;
    const std::uint32_t y0 = p.y > 0 ? p.y - 1 : 0;
    const std::uint32_t x1 = std::min(p.x + 1, mask.width - 1);
    const std::uint32_t y1 = std::min(p.y + 1, mask.height - 1);
    for (std::uint32_t y = y0; y <= y1; ++y) {
      for (std::uint32_t x = x0; x <= x1; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * mask.width + x;
        if (seen[i] || !mask.ink[i]) continue;
        seen[i] = 1;
        stack.push_back({x, y});
      }
    }
  }
  return blob;
}

// The first column from `x` on whose byte is not 0, or `width`. Most of a
// box is no ink: whole words of eight columns are passed over at once.
std::uint32_t next_ink(const std::uint8_t* row, std::uint32_t x, std::uint32_t width) {
  while (x < width && x % 8 != 0 && row[x] == 0) ++x;
  while (x + 8 <= width) {
    std::uint64_t word = 0;
    std::memcpy(&word, row + x, 8);
    if (word != 0) break;
    x += 8;
  }
  while (x < width && row[x] == 0) ++x;
  return x;
}

// Bright and colourless: the figures' white, not the scene's colours.
bool is_ink(int darkest, int brightest) {
  return darkest >= kInkMinChannel && brightest - darkest <= kInkMaxSpread;
}

}  // namespace

InkMask ink_mask_of(const RgbImage& image) {
  InkMask mask{image.width, image.height, std::vector<std::uint8_t>(static_cast<std::size_t>(image.width) * image.height)};
  if (image.rgb.size() != mask.ink.size() * 3) return {};
  for (std::size_t i = 0; i < mask.ink.size(); ++i) {
    const std::uint8_t* p = image.rgb.data() + i * 3;
    mask.ink[i] = is_ink(darkest_channel(p), brightest_channel(p)) ? 1 : 0;
  }
  return mask;
}

InkMask score_ink_mask(const RgbImage& image) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  if (image.rgb.size() != pixels * 3) return {};
  InkMask mask{w, h, std::vector<std::uint8_t>(pixels)};
  // One walk over the pixels gives the ink of ink_mask_of, each pixel's
  // darkest channel and the sums of it over every rectangle from the top left.
  std::vector<std::uint8_t> darkest(pixels);
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(w + 1) * (h + 1), 0);
  const auto at = [w](std::uint32_t x, std::uint32_t y) { return static_cast<std::size_t>(y) * (w + 1) + x; };
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint64_t row = 0;
    const std::size_t first = static_cast<std::size_t>(y) * w;
    const std::uint64_t* above = sums.data() + at(1, y);
    std::uint64_t* here = sums.data() + at(1, y + 1);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = image.rgb.data() + (first + x) * 3;
      const int lo = darkest_channel(p);
      mask.ink[first + x] = is_ink(lo, brightest_channel(p)) ? 1 : 0;
      darkest[first + x] = static_cast<std::uint8_t>(lo);
      row += lo;
      here[x] = above[x] + row;
    }
  }
  const std::uint32_t half = std::max<std::uint32_t>(1, h / kSurroundShareOfBox / 2);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t y0 = y > half ? y - half : 0;
    const std::uint32_t y1 = std::min(h, y + half + 1);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (!mask.ink[i]) continue;
      const std::uint32_t x0 = x > half ? x - half : 0;
      const std::uint32_t x1 = std::min(w, x + half + 1);
      const std::uint64_t total = sums[at(x1, y1)] + sums[at(x0, y0)] - sums[at(x0, y1)] - sums[at(x1, y0)];
      const auto area = static_cast<std::uint64_t>(x1 - x0) * (y1 - y0);
      const auto lo = static_cast<std::uint64_t>(darkest[i]);
      if (lo * area < total + static_cast<std::uint64_t>(kInkOverSurround) * area) mask.ink[i] = 0;
    }
  }
  return mask;
}

std::vector<InkComponent> find_ink_components(const InkMask& mask) {
  std::vector<InkComponent> kept;
  std::vector<std::uint8_t> seen(mask.ink.size(), 0);
  for (std::uint32_t y = 0; y < mask.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * mask.width;
    for (std::uint32_t x = next_ink(mask.ink.data() + row, 0, mask.width); x < mask.width;
         x = next_ink(mask.ink.data() + row, x + 1, mask.width)) {
      if (seen[row + x]) continue;
      const InkComponent blob = fill_component(mask, seen, {x, y});
      if (blob.pixels >= kMinComponentPixels) kept.push_back(blob);
    }
  }
  return kept;
}

bool component_has_hole(const InkMask& mask, const InkComponent& blob) {
  const std::uint32_t cw = blob.max_x - blob.min_x + 1;
  const std::uint32_t ch = blob.max_y - blob.min_y + 1;
  // 1: background reached from the box's edges.
  std::vector<std::uint8_t> outside(static_cast<std::size_t>(cw) * ch, 0);
  const auto background = [&](std::uint32_t x, std::uint32_t y) { return !mask.at(blob.min_x + x, blob.min_y + y); };
  std::vector<Point> stack;
  const auto seed = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = static_cast<std::size_t>(y) * cw + x;
    if (outside[i] || !background(x, y)) return;
    outside[i] = 1;
    stack.push_back({x, y});
  };
  for (std::uint32_t x = 0; x < cw; ++x) seed(x, 0), seed(x, ch - 1);
  for (std::uint32_t y = 0; y < ch; ++y) seed(0, y), seed(cw - 1, y);
  while (!stack.empty()) {
    const Point p = stack.back();
    stack.pop_back();
    if (p.x > 0) seed(p.x - 1, p.y);
    if (p.x + 1 < cw) seed(p.x + 1, p.y);
    if (p.y > 0) seed(p.x, p.y - 1);
    if (p.y + 1 < ch) seed(p.x, p.y + 1);
  }
  for (std::uint32_t y = 0; y < ch; ++y) {
    for (std::uint32_t x = 0; x < cw; ++x) {
      if (background(x, y) && !outside[static_cast<std::size_t>(y) * cw + x]) return true;
    }
  }
  return false;
}

float zone_ink_ratio(const InkMask& mask, BlobOrigin origin, std::uint32_t x_from, std::uint32_t x_to,
                     std::uint32_t y_from, std::uint32_t y_to) {
  if (x_from >= x_to || y_from >= y_to) return 0.0f;
  std::uint64_t ink = 0;
  for (std::uint32_t y = y_from; y < y_to; ++y) {
    for (std::uint32_t x = x_from; x < x_to; ++x) {
      const std::uint32_t mx = origin.x + x;
      const std::uint32_t my = origin.y + y;
      if (mx < mask.width && my < mask.height && mask.at(mx, my)) ++ink;
    }
  }
  const auto area = static_cast<std::uint64_t>(x_to - x_from) * (y_to - y_from);
  return static_cast<float>(ink) / static_cast<float>(area);
}

std::optional<std::uint8_t> classify_digit_mask(const InkMask& mask) {
  if (mask.width < kMinMaskSide || mask.height < kMinMaskSide) return std::nullopt;
  const std::vector<InkComponent> blobs = find_ink_components(mask);
  const auto width_of = [](const InkComponent& blob) { return blob.max_x - blob.min_x + 1; };
  const auto height_of = [](const InkComponent& blob) { return blob.max_y - blob.min_y + 1; };
  // The figures stand clear of the box's top and bottom rows: a blob that
  // reaches either is the scene behind the strip (snow or a lit wall that
  // outweighed the 0 beside it).
  const auto clear_of_edges = [&mask](const InkComponent& blob) {
    return blob.min_y > 0 && blob.max_y + 1 < mask.height;
  };
  // A figure is taller than wide and at least a quarter of the box high; the
  // outline a bright scene leaves along a dark panel is wider than tall, and
  // may outweigh the figure.
  const auto may_be_figure = [&](const InkComponent& blob) {
    const std::uint32_t height = height_of(blob);
    return clear_of_edges(blob) && height * kMinDigitShareOfBox >= mask.height &&
           width_of(blob) * kMaxAspectDen <= height * kMaxAspectNum;
  };
  const InkComponent* chosen = nullptr;
  for (const InkComponent& blob : blobs) {
    if (!may_be_figure(blob)) continue;
    if (!chosen || blob.pixels >= chosen->pixels) chosen = &blob;  // a later blob wins a tie
  }
  if (!chosen) return std::nullopt;
  const std::uint32_t cw = width_of(*chosen);
  const std::uint32_t ch = height_of(*chosen);
  if (ch < kMinDigitHeight) return std::nullopt;
  // A score of two figures is two blobs side by side, as tall as each other
  // and less than a figure's height apart; the box holds no one digit then,
  // whichever blob is the larger ("12" was read as 2). A tall blob or one of
  // the scene that near stops the read too, beside the figure or across its
  // columns: the 2 of a 12 merged with a white line across the strip left
  // the 1 alone.
  for (const InkComponent& blob : blobs) {
    if (&blob == chosen) continue;
    const bool same_line = blob.min_y <= chosen->max_y && blob.max_y >= chosen->min_y;
    const std::uint32_t gap = blob.max_x < chosen->min_x   ? chosen->min_x - blob.max_x
                              : blob.min_x > chosen->max_x ? blob.min_x - chosen->max_x
                                                           : 0;
    if (!same_line || gap > ch) continue;
    const bool tall = height_of(blob) * kFigureHeightShareDen >= ch * kFigureHeightShareNum;
    if (tall || !clear_of_edges(blob)) return std::nullopt;
  }

  const bool hole = component_has_hole(mask, *chosen);
  const BlobOrigin origin{chosen->min_x, chosen->min_y};
  const std::uint32_t t1 = ch / 3;
  const std::uint32_t t2 = 2 * ch / 3;
  const std::uint32_t c1 = cw / 3;
  const std::uint32_t c2 = 2 * cw / 3;
  const float top = zone_ink_ratio(mask, origin, 0, cw, 0, t1);
  const float middle = zone_ink_ratio(mask, origin, 0, cw, t1, t2);
  const float bottom = zone_ink_ratio(mask, origin, 0, cw, t2, ch);
  const float left = zone_ink_ratio(mask, origin, 0, c1, 0, ch);
  const float centre = zone_ink_ratio(mask, origin, c1, c2, 0, ch);
  const float right = zone_ink_ratio(mask, origin, c2, cw, 0, ch);

  const float aspect = static_cast<float>(cw) / static_cast<float>(ch);
  if (aspect > 0.95f) return std::nullopt;
  const float fill = static_cast<float>(chosen->pixels) / (static_cast<float>(cw) * static_cast<float>(ch));
  if (fill < 0.22f || fill > 0.70f) return std::nullopt;

  if (aspect <= 0.40f && !hole && left < 0.25f && right > 0.70f) return std::uint8_t{1};
  if (hole) {
    // A 0's ring is empty across its middle; the 6, 8 and 9 of the real HUD
    // have holes too, and an outline as round, but a stroke crosses the
    // middle of each (an 8 was read as a 0 on every such frame).
    const float waist = zone_ink_ratio(mask, origin, c1, c2, t1, t2);
    if (left > 0.38f && right > 0.38f && centre < 0.33f && waist < kMaxZeroWaist) return std::uint8_t{0};
    return std::nullopt;
  }
  if (aspect >= 0.45f && aspect <= 0.80f && top > 0.36f && middle < 0.33f && bottom > 0.36f) {
    return (right - left > 0.16f && left < 0.32f) ? std::uint8_t{3} : std::uint8_t{2};
  }
  return std::nullopt;
}

PixelRect score_digit_box(std::uint32_t frame_width, std::uint32_t frame_height, double x, double w) {
  PixelRect box;
  const FrameSpan span = hud_span_on_frame(frame_width, frame_height, x, w);
  box.x = std::min(fraction_to_pixels(span.x, frame_width), frame_width - 1);
  box.y = std::min(fraction_to_pixels(kBoxY, frame_height), frame_height - 1);
  box.width = box_side(fraction_to_pixels(span.w, frame_width), frame_width - box.x);
  box.height = box_side(fraction_to_pixels(kBoxH, frame_height), frame_height - box.y);
  return box;
}

ScaledSize score_digit_scaled_size(const PixelRect& box, std::uint32_t frame_height, bool scale_normalize) {
  if (frame_height <= kNormalizedLines || !scale_normalize) return {box.width * kUpscale, box.height * kUpscale};
  const double factor = std::max(1.0, static_cast<double>(kUpscale) * kNormalizedLines / frame_height);
  const auto side = [factor](std::uint32_t pixels) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(pixels * factor)));
  };
  return {side(box.width), side(box.height)};
}

ScoreDigitMemo& ScoreDigitMemo::instance() {
  static ScoreDigitMemo memo;
  return memo;
}

std::optional<std::optional<std::uint8_t>> ScoreDigitMemo::find(const Key& key) {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.key == key) return entry.digit;
  }
  return std::nullopt;
}

void ScoreDigitMemo::store(const Key& key, std::optional<std::uint8_t> digit) {
  std::lock_guard lock(mutex_);
  entries_[next_] = Entry{key, digit};
  next_ = (next_ + 1) % entries_.size();
}

void ScoreDigitMemo::reset_for_test() {
  std::lock_guard lock(mutex_);
  entries_ = {};
  next_ = 0;
}

std::optional<std::uint8_t> read_score_digits_pixels(const capture::CaptureFrame& frame, double x, double w) {
  if (!frame.is_consistent()) return std::nullopt;
  const PixelRect box = score_digit_box(frame.width, frame.height, x, w);
  // Sized as on a 1080-line frame, as the recogniser sizes its regions: the
  // mask's pixel limits were set there, and a 4K box enlarged eight times
  // would cost four times the pixels for the same digit.
  const ScaledSize size = score_digit_scaled_size(box, frame.height, region_recognizer_settings().scale_normalize);
  if (static_cast<std::uint64_t>(size.width) * size.height > kMaxBitmapPixels) return std::nullopt;
  // The enlargement is the costly part and a pure function of the box's
  // pixels: a score that did not move since the last tick is not redone.
  const ScoreDigitMemo::Key key{digest_frame_rect(frame, box), box, size};
  if (const auto kept = ScoreDigitMemo::instance().find(key)) return *kept;
  const RgbImage scaled = resize_lanczos3_rgb(crop_frame(frame, box), size.width, size.height);
  const std::optional<std::uint8_t> digit = classify_digit_mask(score_ink_mask(scaled));
  ScoreDigitMemo::instance().store(key, digit);
  return digit;
}

namespace {

// Twice a 1080-line frame's score box: a figure there is some 50 pixels high,
// enough for a grid of 14 rows, at a fraction of the digit read's cost.
constexpr std::uint32_t kShapeBoxLines = 112;
// A grid cell is ink where this share of its pixels is.
constexpr double kShapeCellInk = 0.4;

bool may_be_figure(const InkComponent& blob, const InkMask& mask) {
  const std::uint32_t w = blob.max_x - blob.min_x + 1;
  const std::uint32_t h = blob.max_y - blob.min_y + 1;
  return h > w && h * 4 >= mask.height && blob.min_y > 0 && blob.max_y + 1 < mask.height;
}

// Two figures of one score stand on one line at one size: within this share
// of each other's height.
constexpr double kTwinHeightSpread = 0.15;

bool of_one_height(const InkComponent& a, const InkComponent& b) {
  const double ha = a.max_y - a.min_y + 1;
  const double hb = b.max_y - b.min_y + 1;
  return std::abs(ha - hb) <= kTwinHeightSpread * hb;
}

// A closed ring of a figure: background the ink closes on every side, a
// share of the figure's box large enough that no speck of compression
// makes one, centred this far down the figure or further. A 6's ring stands
// at 0.68-0.72 of the figure's height on the real frames and their copies,
// 14-25 % of its box.
constexpr double kMinRingShare = 0.02;
constexpr double kLowerRingFrom = 0.55;

bool closes_a_lower_ring(const InkComponent& figure, const InkMask& mask) {
  const std::uint32_t w = figure.max_x - figure.min_x + 1;
  const std::uint32_t h = figure.max_y - figure.min_y + 1;
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(w) * h, 0);
  const auto background = [&](std::uint32_t x, std::uint32_t y) {
    return !mask.at(figure.min_x + x, figure.min_y + y);
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> todo;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!background(x, y) || seen[static_cast<std::size_t>(y) * w + x]) continue;
      // One region of background, 4-connected as the ink is 8-connected.
      bool open = false;
      std::uint64_t pixels = 0;
      std::uint64_t row_sum = 0;
      seen[static_cast<std::size_t>(y) * w + x] = 1;
      todo.emplace_back(x, y);
      while (!todo.empty()) {
        const auto [cx, cy] = todo.back();
        todo.pop_back();
        ++pixels;
        row_sum += cy;
        open = open || cx == 0 || cy == 0 || cx + 1 == w || cy + 1 == h;
        const std::array<std::pair<std::int64_t, std::int64_t>, 4> steps{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
        for (const auto& [dx, dy] : steps) {
          const std::int64_t nx = static_cast<std::int64_t>(cx) + dx;
          const std::int64_t ny = static_cast<std::int64_t>(cy) + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const auto ux = static_cast<std::uint32_t>(nx);
          const auto uy = static_cast<std::uint32_t>(ny);
          std::uint8_t& mark = seen[static_cast<std::size_t>(uy) * w + ux];
          if (mark != 0 || !background(ux, uy)) continue;
          mark = 1;
          todo.emplace_back(ux, uy);
        }
      }
      const bool ring = !open && static_cast<double>(pixels) >= kMinRingShare * w * h;
      if (ring && static_cast<double>(row_sum) / static_cast<double>(pixels) > kLowerRingFrom * h) return true;
    }
  }
  return false;
}

FigureShape shape_of(const InkComponent& figure, const InkMask& mask) {
  FigureShape shape;
  shape.width = figure.max_x - figure.min_x + 1;
  shape.height = figure.max_y - figure.min_y + 1;
  const double cell_w = static_cast<double>(shape.width) / FigureShape::kColumns;
  const double cell_h = static_cast<double>(shape.height) / FigureShape::kRows;
  for (std::uint32_t row = 0; row < FigureShape::kRows; ++row) {
    const auto y0 = figure.min_y + static_cast<std::uint32_t>(row * cell_h);
    const auto y1 = std::max(y0 + 1, figure.min_y + static_cast<std::uint32_t>((row + 1) * cell_h));
    for (std::uint32_t column = 0; column < FigureShape::kColumns; ++column) {
      const auto x0 = figure.min_x + static_cast<std::uint32_t>(column * cell_w);
      const auto x1 = std::max(x0 + 1, figure.min_x + static_cast<std::uint32_t>((column + 1) * cell_w));
      std::uint32_t ink = 0;
      for (std::uint32_t yy = y0; yy < y1; ++yy) {
        for (std::uint32_t xx = x0; xx < x1; ++xx) ink += mask.at(xx, yy) ? 1 : 0;
      }
      shape.cells[row * FigureShape::kColumns + column] = ink >= kShapeCellInk * (y1 - y0) * (x1 - x0) ? 1 : 0;
    }
  }
  return shape;
}

}  // namespace

std::optional<FigureShape> score_figure_shape(const capture::CaptureFrame& frame, double x, double w) {
  if (!frame.is_consistent()) return std::nullopt;
  const PixelRect box = score_digit_box(frame.width, frame.height, x, w);
  const double factor = static_cast<double>(kShapeBoxLines) / box.height;
  const auto width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(box.width * factor)));
  const InkMask mask = score_ink_mask(resize_lanczos3_rgb(crop_frame(frame, box), width, kShapeBoxLines));
  const InkComponent* figure = nullptr;
  const std::vector<InkComponent> blobs = find_ink_components(mask);
  for (const InkComponent& blob : blobs) {
    if (may_be_figure(blob, mask) && (figure == nullptr || blob.pixels > figure->pixels)) figure = &blob;
  }
  if (figure == nullptr) return std::nullopt;
  FigureShape shape = shape_of(*figure, mask);
  shape.lower_ring = closes_a_lower_ring(*figure, mask);
  for (const InkComponent& blob : blobs) {
    if (&blob == figure || !may_be_figure(blob, mask) || !of_one_height(blob, *figure)) continue;
    if (blob.max_x >= figure->min_x && blob.min_x <= figure->max_x) continue;  // above or below it
    if (figure_overlap(shape, shape_of(blob, mask)) >= kSameFigureOverlap) {
      shape.has_twin = true;
      break;
    }
  }
  return shape;
}

double figure_overlap(const FigureShape& a, const FigureShape& b) {
  std::uint32_t both = 0;
  std::uint32_t either = 0;
  for (std::size_t i = 0; i < a.cells.size(); ++i) {
    both += (a.cells[i] & b.cells[i]);
    either += (a.cells[i] | b.cells[i]);
  }
  return either == 0 ? 0.0 : static_cast<double>(both) / either;
}

}  // namespace orvek::ocr
