#include "ocr/region_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "ocr/float_bytes.h"
#include "ocr/pixel_channels.h"

namespace orvek::ocr {

namespace {

// The source pixels that contribute to one target pixel, with their weights
// summing to 1.
struct Contribution {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// The weights scaled to sum to 1. A zero sum cannot happen with a support
// of at least one pixel; the nearest pixel is kept anyway.
void normalize_weights(Contribution& c, double sum) {
  if (sum <= 0) {
    std::fill(c.weights.begin(), c.weights.end(), 0.0f);
    c.weights.front() = 1.0f;
    return;
  }
  for (float& w : c.weights) w = static_cast<float>(w / sum);
}

// The filter's ends often fall on a pixel it gives no weight (an enlarged
// cut's outer taps, a third of the triangle's work): those are left out of
// the passes. A weight of 0 adds exactly nothing, so every pixel stays as
// it was.
void drop_zero_ends(Contribution& c) {
  const auto nonzero = [](float w) { return w != 0.0f; };
  const auto last = std::find_if(c.weights.rbegin(), c.weights.rend(), nonzero).base();
  const auto first = std::find_if(c.weights.begin(), last, nonzero);
  if (first == last) return;
  c.first += static_cast<std::uint32_t>(first - c.weights.begin());
  c.weights.erase(last, c.weights.end());
  c.weights.erase(c.weights.begin(), first);
}

std::vector<Contribution> triangle_contributions(std::uint32_t source_size, std::uint32_t target_size) {
  const double ratio = static_cast<double>(source_size) / static_cast<double>(target_size);
  // When shrinking, the filter widens so every source pixel is counted.
  const double filter_scale = std::max(ratio, 1.0);
  const double support = filter_scale;
  std::vector<Contribution> out(target_size);
  for (std::uint32_t i = 0; i < target_size; ++i) {
    const double center = (static_cast<double>(i) + 0.5) * ratio;
    const auto first = static_cast<std::int64_t>(std::floor(center - support));
    const auto last = static_cast<std::int64_t>(std::ceil(center + support));
    const std::int64_t lo = std::clamp<std::int64_t>(first, 0, source_size - 1);
    const std::int64_t hi = std::clamp<std::int64_t>(last, lo + 1, source_size);
    Contribution& c = out[i];
    c.first = static_cast<std::uint32_t>(lo);
    double sum = 0;
    for (std::int64_t s = lo; s < hi; ++s) {
      const double t = std::abs((static_cast<double>(s) + 0.5 - center) / filter_scale);
      const double w = std::max(0.0, 1.0 - t);
      c.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    normalize_weights(c, sum);
    drop_zero_ends(c);
  }
  return out;
}

// Each target pixel is the mean of the source area it covers, edge pixels
// weighted by the share of them that lies inside it.
std::vector<Contribution> area_contributions(std::uint32_t source_size, std::uint32_t target_size) {
  const double ratio = static_cast<double>(source_size) / static_cast<double>(target_size);
  std::vector<Contribution> out(target_size);
  for (std::uint32_t i = 0; i < target_size; ++i) {
    const double from = static_cast<double>(i) * ratio;
    const double to = std::min(static_cast<double>(i + 1) * ratio, static_cast<double>(source_size));
    const auto lo = std::min(static_cast<std::uint32_t>(std::floor(from)), source_size - 1);
    const auto hi = std::clamp(static_cast<std::uint32_t>(std::ceil(to)), lo + 1, source_size);
    Contribution& c = out[i];
    c.first = lo;
    double sum = 0;
    for (std::uint32_t s = lo; s < hi; ++s) {
      const double w = std::max(0.0, std::min(to, s + 1.0) - std::max(from, static_cast<double>(s)));
      c.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    normalize_weights(c, sum);
  }
  return out;
}

// Horizontal pass into floats, then the vertical pass into bytes.
RgbaImage resize_separable(const RgbaImage& source, const std::vector<Contribution>& columns,
                           const std::vector<Contribution>& rows) {
  const auto width = static_cast<std::uint32_t>(columns.size());
  const auto height = static_cast<std::uint32_t>(rows.size());
  std::vector<float> wide(static_cast<std::size_t>(width) * source.height * 4);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::uint8_t* row = source.rgba.data() + static_cast<std::size_t>(y) * source.width * 4;
    float* out = wide.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Contribution& c = columns[x];
#if defined(__SSE2__)
      // The four channels of a pixel in one register: per channel the same
      // products summed in the same order as below.
      __m128 acc = _mm_setzero_ps();
      for (std::size_t k = 0; k < c.weights.size(); ++k) {
        acc = add_weighted_pixel(acc, row + (static_cast<std::size_t>(c.first) + k) * 4, c.weights[k]);
      }
      _mm_storeu_ps(out + static_cast<std::size_t>(x) * 4, acc);
#else
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < c.weights.size(); ++k) {
        const std::uint8_t* px = row + (static_cast<std::size_t>(c.first) + k) * 4;
        for (int ch = 0; ch < 4; ++ch) acc[ch] += c.weights[k] * static_cast<float>(px[ch]);
      }
      std::memcpy(out + static_cast<std::size_t>(x) * 4, acc, sizeof acc);
#endif
    }
  }

  RgbaImage result{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<float> acc(stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Contribution& c = rows[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t k = 0; k < c.weights.size(); ++k) {
      const float* in = wide.data() + (static_cast<std::size_t>(c.first) + k) * stride;
      const float w = c.weights[k];
      for (std::size_t i = 0; i < stride; ++i) acc[i] += w * in[i];
    }
    std::uint8_t* out = result.rgba.data() + static_cast<std::size_t>(y) * stride;
    bytes_rounded_as_lround(acc.data(), stride, out);
  }
  return result;
}

}  // namespace

namespace {

// `rect` out of packed RGBA rows `width` pixels wide; the caller keeps it inside.
RgbaImage copy_rgba_rect(const std::vector<std::uint8_t>& rgba, std::uint32_t width, const PixelRect& rect) {
  RgbaImage out{rect.width, rect.height, {}};
  out.rgba.resize(static_cast<std::size_t>(rect.width) * rect.height * 4);
  const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * 4;
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    const std::size_t from = (static_cast<std::size_t>(rect.y + row) * width + rect.x) * 4;
    std::memcpy(out.rgba.data() + row * row_bytes, rgba.data() + from, row_bytes);
  }
  return out;
}

}  // namespace

RgbaImage crop_frame(const capture::CaptureFrame& frame, const PixelRect& rect) {
  return copy_rgba_rect(frame.rgba, frame.width, rect);
}

RgbaImage resize_triangle(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  if (source.width == 0 || source.height == 0 || width == 0 || height == 0 || !source.is_consistent()) return {};
  if (source.width == width && source.height == height) return source;
  return resize_separable(source, triangle_contributions(source.width, width),
                          triangle_contributions(source.height, height));
}

RgbaImage shrink_area(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  if (source.width == 0 || source.height == 0 || width == 0 || height == 0 || !source.is_consistent()) return {};
  if (width >= source.width && height >= source.height) return source;
  width = std::min(width, source.width);
  height = std::min(height, source.height);
  return resize_separable(source, area_contributions(source.width, width), area_contributions(source.height, height));
}

RgbaImage reduce_box(const RgbaImage& source, std::uint32_t factor) {
  if (factor < 2 || !source.is_consistent()) return source;
  const std::uint32_t width = (source.width + factor - 1) / factor;
  const std::uint32_t height = (source.height + factor - 1) / factor;
  RgbaImage result{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  // Column sums of one band of rows, then the band's blocks.
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(source.width) * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t top = y * factor;
    const std::uint32_t rows = std::min(factor, source.height - top);
    std::fill(sums.begin(), sums.end(), 0U);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* row = source.rgba.data() + static_cast<std::size_t>(top + r) * source.width * 4;
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += row[i];
    }
    std::uint8_t* out = result.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t left = x * factor;
      const std::uint32_t columns = std::min(factor, source.width - left);
      const std::uint32_t count = rows * columns;
      for (int ch = 0; ch < 4; ++ch) {
        std::uint32_t total = 0;
        for (std::uint32_t c = 0; c < columns; ++c) total += sums[static_cast<std::size_t>(left + c) * 4 + ch];
        out[static_cast<std::size_t>(x) * 4 + ch] = static_cast<std::uint8_t>((total + count / 2) / count);
      }
    }
  }
  return result;
}

namespace {

bool is_pure_red(const std::uint8_t* px, std::uint8_t red_spread) {
  return red_spread != 0 && px[0] - std::max(px[1], px[2]) >= red_spread;
}

}  // namespace

void binarize_in_place(RgbaImage& image, std::uint8_t threshold, std::uint8_t red_spread) {
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    std::uint8_t* px = image.rgba.data() + i;
    const int darkest = darkest_channel(px);
    const bool red = is_pure_red(px, red_spread);
    const std::uint8_t value = darkest < threshold && !red ? 255 : 0;
    px[0] = value;
    px[1] = value;
    px[2] = value;
    px[3] = 255;
  }
}

namespace {

void set_grey(std::uint8_t* px, std::uint8_t value) {
  px[0] = value;
  px[1] = value;
  px[2] = value;
  px[3] = 255;
}

}  // namespace

void binarize_brightest_in_place(RgbaImage& image, std::uint8_t threshold) {
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    std::uint8_t* px = image.rgba.data() + i;
    set_grey(px, brightest_channel(px) < threshold ? 255 : 0);
  }
}

namespace {

// One pass of a square opening along rows or columns: `out[i]` is set when the
// `size` cells starting at i (erode) or ending at i (dilate) hold a set cell
// in every (erode) or any (dilate) place. Cells past the edge count as unset.
void opening_pass(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, std::uint32_t width,
                  std::uint32_t height, bool along_rows, std::uint32_t size, bool erode) {
  const std::uint32_t lines = along_rows ? height : width;
  const std::uint32_t length = along_rows ? width : height;
  const std::size_t step = along_rows ? 1 : width;
  for (std::uint32_t line = 0; line < lines; ++line) {
    const std::size_t base = along_rows ? static_cast<std::size_t>(line) * width : line;
    std::uint32_t run = 0;  // set cells among the last `size` ones
    if (erode) {
      // Counted backwards so the window at i covers i .. i+size-1.
      for (std::uint32_t i = length; i-- > 0;) {
        run += in[base + i * step];
        if (i + size < length) run -= in[base + (i + size) * step];
        out[base + i * step] = run == size ? 1 : 0;
      }
    } else {
      for (std::uint32_t i = 0; i < length; ++i) {
        run += in[base + i * step];
        if (i >= size) run -= in[base + (i - size) * step];
        out[base + i * step] = run > 0 ? 1 : 0;
      }
    }
  }
}

// The ink cells (1) of a threshold cut.
std::vector<std::uint8_t> ink_cells(const RgbaImage& image) {
  const std::size_t cells = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> ink(cells);
  for (std::size_t i = 0; i < cells; ++i) ink[i] = image.rgba[i * 4] == 0 ? 1 : 0;
  return ink;
}

// Both passes of an erosion (or dilation) with a square of `size` cells.
void square_pass(std::vector<std::uint8_t>& cells, std::vector<std::uint8_t>& scratch, const RgbaImage& image,
                 std::uint32_t size, bool erode) {
  opening_pass(cells, scratch, image.width, image.height, true, size, erode);
  opening_pass(scratch, cells, image.width, image.height, false, size, erode);
}

}  // namespace

void drop_thin_strokes_in_place(RgbaImage& image, std::uint32_t min_stroke) {
  if (min_stroke < 2 || !image.is_consistent() || image.width == 0 || image.height == 0) return;
  std::vector<std::uint8_t> ink = ink_cells(image);
  std::vector<std::uint8_t> scratch(ink.size());
  square_pass(ink, scratch, image, min_stroke, true);
  square_pass(ink, scratch, image, min_stroke, false);
  for (std::size_t i = 0; i < ink.size(); ++i) set_grey(image.rgba.data() + i * 4, ink[i] != 0 ? 0 : 255);
}

namespace {

// One blob of eight-connected ink of a threshold cut (black ink on white).
struct InkBlob {
  std::uint32_t min_x = 0;
  std::uint32_t min_y = 0;
  std::uint32_t max_x = 0;
  std::uint32_t max_y = 0;
  [[nodiscard]] std::uint32_t height() const { return max_y - min_y + 1; }
};

// Labels every ink pixel with the index of its blob (-1 for background).
std::vector<InkBlob> label_ink_blobs(const RgbaImage& image, std::vector<std::int32_t>& labels) {
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  const std::size_t cells = static_cast<std::size_t>(width) * height;
  labels.assign(cells, -1);
  std::vector<InkBlob> blobs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;
  for (std::size_t start = 0; start < cells; ++start) {
    if (labels[start] >= 0 || image.rgba[start * 4] != 0) continue;
    const auto label = static_cast<std::int32_t>(blobs.size());
    const auto sx = static_cast<std::uint32_t>(start % width);
    const auto sy = static_cast<std::uint32_t>(start / width);
    InkBlob blob{sx, sy, sx, sy};
    labels[start] = label;
    pending.emplace_back(sx, sy);
    while (!pending.empty()) {
      const auto [x, y] = pending.back();
      pending.pop_back();
      blob.min_x = std::min(blob.min_x, x);
      blob.max_x = std::max(blob.max_x, x);
      blob.min_y = std::min(blob.min_y, y);
      blob.max_y = std::max(blob.max_y, y);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const std::int64_t nx = static_cast<std::int64_t>(x) + dx;
          const std::int64_t ny = static_cast<std::int64_t>(y) + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const std::size_t i = static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx);
          if (labels[i] >= 0 || image.rgba[i * 4] != 0) continue;
          labels[i] = label;
          pending.emplace_back(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
        }
      }
    }
    blobs.push_back(blob);
  }
  return blobs;
}

void erase_blobs(RgbaImage& image, const std::vector<std::int32_t>& labels, const std::vector<bool>& dropped) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] >= 0 && dropped[static_cast<std::size_t>(labels[i])]) set_grey(image.rgba.data() + i * 4, 255);
  }
}

}  // namespace

void keep_cored_blobs_in_place(RgbaImage& image, std::uint32_t square) {
  if (square < 2 || !image.is_consistent() || image.width == 0 || image.height == 0) return;
  // An erosion alone marks where the square fits; the blob holding such a
  // cell is kept as it was.
  std::vector<std::uint8_t> ink = ink_cells(image);
  std::vector<std::uint8_t> scratch(ink.size());
  square_pass(ink, scratch, image, square, true);
  std::vector<std::int32_t> labels;
  const std::vector<InkBlob> blobs = label_ink_blobs(image, labels);
  std::vector<bool> dropped(blobs.size(), true);
  for (std::size_t i = 0; i < ink.size(); ++i) {
    if (ink[i] != 0 && labels[i] >= 0) dropped[static_cast<std::size_t>(labels[i])] = false;
  }
  erase_blobs(image, labels, dropped);
}

void clear_edge_ink_in_place(RgbaImage& image) {
  if (!image.is_consistent() || image.width == 0 || image.height == 0) return;
  std::vector<std::int32_t> labels;
  const std::vector<InkBlob> blobs = label_ink_blobs(image, labels);
  std::vector<bool> dropped(blobs.size());
  for (std::size_t b = 0; b < blobs.size(); ++b) {
    dropped[b] = blobs[b].min_x == 0 || blobs[b].min_y == 0 || blobs[b].max_x + 1 == image.width ||
                 blobs[b].max_y + 1 == image.height;
  }
  erase_blobs(image, labels, dropped);
}

namespace {

// A figure is at least this share of the image's height (the strip holds
// one line of figures and little margin).
constexpr double kFigureMinHeightShare = 0.3;
// The figures of one line end on one baseline; a blob that reaches this
// share of the image's height below it is scenery under the line.
constexpr double kBaselineSlackShare = 0.1;

}  // namespace

void keep_figure_line_in_place(RgbaImage& image) {
  if (!image.is_consistent() || image.width == 0 || image.height == 0) return;
  std::vector<std::int32_t> labels;
  const std::vector<InkBlob> blobs = label_ink_blobs(image, labels);
  std::vector<std::uint32_t> bottoms;
  std::vector<std::uint32_t> heights;
  const double min_height = kFigureMinHeightShare * image.height;
  const auto is_figure = [&](std::size_t b) { return blobs[b].height() >= min_height; };
  for (std::size_t b = 0; b < blobs.size(); ++b) {
    if (!is_figure(b)) continue;
    const InkBlob& blob = blobs[b];
    bottoms.push_back(blob.max_y);
    heights.push_back(blob.height());
  }
  // One figure is no line to measure the others by.
  if (bottoms.size() < 2) return;
  std::nth_element(bottoms.begin(), bottoms.begin() + static_cast<std::ptrdiff_t>(bottoms.size() / 2), bottoms.end());
  std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
  const double baseline = bottoms[bottoms.size() / 2];
  const double figure = heights[heights.size() / 2];
  const double lowest = baseline + kBaselineSlackShare * image.height;
  std::vector<bool> dropped(blobs.size());
  for (std::size_t b = 0; b < blobs.size(); ++b) {
    const InkBlob& blob = blobs[b];
    if (blob.max_y > lowest) {
      dropped[b] = true;
      continue;
    }
    if (blob.height() * 2 >= figure) continue;
    // A small mark (a colon's dot, a stroke cut in two) sits right beside a
    // figure; one a figure's height away from every figure is a speck.
    double gap = image.width;
    for (std::size_t o = 0; o < blobs.size(); ++o) {
      if (!is_figure(o) || dropped[o]) continue;
      const InkBlob& other = blobs[o];
      const double apart = other.min_x > blob.max_x   ? other.min_x - blob.max_x
                           : blob.min_x > other.max_x ? blob.min_x - other.max_x
                                                      : 0.0;
      gap = std::min(gap, apart);
    }
    dropped[b] = gap > figure;
  }
  erase_blobs(image, labels, dropped);
}

namespace {

// A banner's display letters against the region's height: the words stand
// about half as tall as the region, its reason line a tenth.
constexpr double kDisplayMinHeightShare = 0.3;
constexpr double kDisplayMaxHeightShare = 0.7;
// Bold capitals of a condensed face, or two run together by blur, stay
// narrower than this many heights; a bar or a lit ledge is wider.
constexpr double kDisplayMaxWidthShare = 1.3;
// One line's letters share top and bottom to within this share of their height.
constexpr double kDisplayEdgeSlack = 0.2;
// Letters of one word or of two words stand closer than this many heights.
constexpr double kDisplayMaxGap = 0.8;
// The banner is centred on the screen, so is its line in the region.
constexpr double kDisplayCentreSlack = 1.0 / 6.0;
constexpr std::size_t kDisplayMinLetters = 2;

bool is_display_letter(const InkBlob& blob, std::uint32_t image_height) {
  const double height = blob.height();
  const double width = blob.max_x - blob.min_x + 1;
  if (height < kDisplayMinHeightShare * image_height || height > kDisplayMaxHeightShare * image_height) return false;
  if (blob.min_y == 0 || blob.max_y + 1 == image_height) return false;
  return width <= kDisplayMaxWidthShare * height;
}

}  // namespace

std::optional<PixelRect> find_display_line(const RgbaImage& image) {
  if (!image.is_consistent() || image.width == 0 || image.height == 0) return std::nullopt;
  std::vector<std::int32_t> labels;
  std::vector<InkBlob> letters = label_ink_blobs(image, labels);
  std::erase_if(letters, [&](const InkBlob& blob) { return !is_display_letter(blob, image.height); });
  std::sort(letters.begin(), letters.end(), [](const InkBlob& a, const InkBlob& b) { return a.min_x < b.min_x; });

  // From each letter rightwards, the letters that stand on its line.
  std::optional<InkBlob> best;
  std::size_t best_count = 0;
  for (std::size_t seed = 0; seed < letters.size(); ++seed) {
    const InkBlob& first = letters[seed];
    const double slack = kDisplayEdgeSlack * first.height();
    const double max_gap = kDisplayMaxGap * first.height();
    InkBlob line = first;
    std::size_t count = 1;
    for (std::size_t next = seed + 1; next < letters.size(); ++next) {
      const InkBlob& blob = letters[next];
      if (std::abs(static_cast<double>(blob.min_y) - first.min_y) > slack ||
          std::abs(static_cast<double>(blob.max_y) - first.max_y) > slack) {
        continue;
      }
      if (static_cast<double>(blob.min_x) - line.max_x > max_gap) break;
      line.max_x = std::max(line.max_x, blob.max_x);
      line.min_y = std::min(line.min_y, blob.min_y);
      line.max_y = std::max(line.max_y, blob.max_y);
      ++count;
    }
    if (count > best_count) {
      best = line;
      best_count = count;
    }
  }
  if (!best || best_count < kDisplayMinLetters) return std::nullopt;
  const double centre = (static_cast<double>(best->min_x) + best->max_x + 1) / 2;
  if (std::abs(centre - image.width / 2.0) > kDisplayCentreSlack * image.width) return std::nullopt;
  return PixelRect{best->min_x, best->min_y, best->max_x - best->min_x + 1, best->height()};
}

DisplayLineImage display_line_image(const RgbaImage& image, const PixelRect& box, std::uint32_t letter_height) {
  DisplayLineImage out;
  if (!image.is_consistent() || box.width == 0 || box.height == 0 || letter_height == 0 ||
      box.x + box.width > image.width || box.y + box.height > image.height) {
    return out;
  }
  RgbaImage word = copy_rgba_rect(image.rgba, image.width, box);
  out.scale = static_cast<double>(letter_height) / box.height;
  const auto width = static_cast<std::uint32_t>(std::max(1.0, std::round(box.width * out.scale)));
  word = resize_triangle(word, width, letter_height);
  out.margin = letter_height / 3;
  out.image = RgbaImage{width + 2 * out.margin, letter_height + 2 * out.margin, {}};
  out.image.rgba.assign(static_cast<std::size_t>(out.image.width) * out.image.height * 4, 255);
  for (std::uint32_t y = 0; y < word.height; ++y) {
    for (std::uint32_t x = 0; x < word.width; ++x) {
      const std::uint8_t* px = word.rgba.data() + (static_cast<std::size_t>(y) * word.width + x) * 4;
      std::uint8_t* to =
          out.image.rgba.data() + ((static_cast<std::size_t>(y + out.margin) * out.image.width) + x + out.margin) * 4;
      set_grey(to, px[0] < 128 ? 0 : 255);
    }
  }
  return out;
}

double thick_ink_share(const RgbaImage& image, std::uint32_t square) {
  if (square < 1 || !image.is_consistent() || image.width == 0 || image.height == 0) return 0;
  const std::size_t cells = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> ink = ink_cells(image);
  std::vector<std::uint8_t> scratch(cells);
  square_pass(ink, scratch, image, square, true);
  std::size_t cores = 0;
  for (const std::uint8_t cell : ink) cores += cell;
  // Every core cell stands for a whole square of thick ink; the count of the
  // cores is enough to tell a kept panel from glyphs, which have none.
  return static_cast<double>(cores) / static_cast<double>(cells);
}

std::optional<std::uint8_t> darkest_midway_threshold(const RgbaImage& image, std::uint8_t floor,
                                                     std::uint8_t min_contrast) {
  std::array<std::size_t, 256> counts{};
  std::size_t total = 0;
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const std::uint8_t* px = image.rgba.data() + i;
    ++counts[darkest_channel(px)];
    ++total;
  }
  if (total == 0) return std::nullopt;
  // The level reached by `share` of the pixels, counted from the lightest.
  const auto level_from_top = [&](std::size_t share_per_mille) {
    const std::size_t wanted = std::max<std::size_t>(1, total * share_per_mille / 1000);
    std::size_t seen = 0;
    for (int level = 255; level > 0; --level) {
      seen += counts[static_cast<std::size_t>(level)];
      if (seen >= wanted) return level;
    }
    return 0;
  };
  const int typical = level_from_top(500);
  const int lightest = level_from_top(10);
  if (lightest - typical < min_contrast) return std::nullopt;
  return static_cast<std::uint8_t>(std::max<int>(floor, (typical + lightest + 1) / 2));
}

namespace {

struct Darker {
  static constexpr std::uint8_t kNeutral = 255;
  static std::uint8_t pick(std::uint8_t a, std::uint8_t b) { return std::min(a, b); }
};
struct Lighter {
  static constexpr std::uint8_t kNeutral = 0;
  static std::uint8_t pick(std::uint8_t a, std::uint8_t b) { return std::max(a, b); }
};

// One pass of a grey erosion (`Darker`) or dilation (`Lighter`) over a
// centred window of `size` cells along rows or columns; the window is cut at
// the edges. The surround windows are a fifth of a region's height, a
// hundred cells on an enlarged card, so each cell's window is taken from two
// running extremes instead: one from the start of its block of `size` cells,
// one to the block's end, over the line padded with the neutral level so
// every window has its full length. Three steps a cell, whatever the window.
template <typename Op>
void grey_pass(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, std::uint32_t width,
               std::uint32_t height, bool along_rows, std::uint32_t size) {
  if (size <= 1) {
    out = in;
    return;
  }
  const std::size_t before = size / 2;
  const std::size_t after = size - 1 - before;
  // Rows are walked as lines of one cell; down the columns a whole row is
  // one step, so every step runs along contiguous bytes.
  const std::size_t lines = along_rows ? height : 1;
  const std::size_t cells = along_rows ? 1 : width;
  const std::size_t length = along_rows ? width : height;
  const std::size_t padded = length + before + after;
  std::vector<std::uint8_t> from_start(padded * cells);
  std::vector<std::uint8_t> to_end(padded * cells);
  const std::vector<std::uint8_t> neutral(cells, Op::kNeutral);
  for (std::size_t l = 0; l < lines; ++l) {
    const std::uint8_t* line = in.data() + l * width;
    const auto step_of = [&](std::size_t r) {
      return r < before || r >= before + length ? neutral.data() : line + (r - before) * cells;
    };
    for (std::size_t r = 0; r < padded; ++r) {
      const std::uint8_t* src = step_of(r);
      std::uint8_t* acc = from_start.data() + r * cells;
      if (r % size == 0) {
        std::copy(src, src + cells, acc);
      } else {
        const std::uint8_t* before_it = from_start.data() + (r - 1) * cells;
        for (std::size_t c = 0; c < cells; ++c) acc[c] = Op::pick(before_it[c], src[c]);
      }
    }
    for (std::size_t r = padded; r-- > 0;) {
      const std::uint8_t* src = step_of(r);
      std::uint8_t* acc = to_end.data() + r * cells;
      if (r % size == size - 1 || r + 1 == padded) {
        std::copy(src, src + cells, acc);
      } else {
        const std::uint8_t* after_it = to_end.data() + (r + 1) * cells;
        for (std::size_t c = 0; c < cells; ++c) acc[c] = Op::pick(after_it[c], src[c]);
      }
    }
    std::uint8_t* dst = out.data() + l * width;
    for (std::size_t r = 0; r < length; ++r) {
      const std::uint8_t* a = to_end.data() + r * cells;
      const std::uint8_t* b = from_start.data() + (r + size - 1) * cells;
      for (std::size_t c = 0; c < cells; ++c) dst[r * cells + c] = Op::pick(a[c], b[c]);
    }
  }
}

// Every pixel's darkest (or brightest) channel, and the level left around
// it by a grey opening with a square of `window` pixels.
struct LevelAndSurround {
  std::vector<std::uint8_t> level;
  std::vector<std::uint8_t> surround;
};

LevelAndSurround level_and_surround(const RgbaImage& image, std::uint32_t window, bool brightest = false) {
  const std::size_t cells = static_cast<std::size_t>(image.width) * image.height;
  LevelAndSurround out{std::vector<std::uint8_t>(cells), std::vector<std::uint8_t>(cells)};
  for (std::size_t i = 0; i < cells; ++i) {
    const std::uint8_t* px = image.rgba.data() + i * 4;
    out.level[i] = static_cast<std::uint8_t>(brightest ? brightest_channel(px) : darkest_channel(px));
  }
  const std::uint32_t size = std::max<std::uint32_t>(window, 1);
  std::vector<std::uint8_t> scratch(cells);
  grey_pass<Darker>(out.level, scratch, image.width, image.height, true, size);
  grey_pass<Darker>(scratch, out.surround, image.width, image.height, false, size);
  grey_pass<Lighter>(out.surround, scratch, image.width, image.height, true, size);
  grey_pass<Lighter>(scratch, out.surround, image.width, image.height, false, size);
  return out;
}

}  // namespace

DarkestAndRowBand darkest_and_row_band(const RgbaImage& image, std::uint32_t window) {
  const std::size_t cells = static_cast<std::size_t>(image.width) * image.height;
  DarkestAndRowBand out{std::vector<std::uint8_t>(cells), std::vector<std::uint8_t>(cells)};
  if (!image.is_consistent()) return out;
  for (std::size_t i = 0; i < cells; ++i) {
    const std::uint8_t* px = image.rgba.data() + i * 4;
    out.level[i] = static_cast<std::uint8_t>(darkest_channel(px));
  }
  const std::uint32_t size = std::max<std::uint32_t>(window, 1);
  std::vector<std::uint8_t> scratch(cells);
  grey_pass<Darker>(out.level, scratch, image.width, image.height, true, size);
  grey_pass<Lighter>(scratch, out.band, image.width, image.height, true, size);
  return out;
}

void binarize_local_contrast_in_place(RgbaImage& image, std::uint32_t window, std::uint8_t min_rise,
                                      std::uint8_t floor, std::uint8_t red_spread) {
  if (!image.is_consistent() || image.width == 0 || image.height == 0) return;
  const std::size_t cells = static_cast<std::size_t>(image.width) * image.height;
  const auto [level, surround] = level_and_surround(image, window);
  for (std::size_t i = 0; i < cells; ++i) {
    const bool ink = is_pure_red(image.rgba.data() + i * 4, red_spread) ||
                     (level[i] >= floor && level[i] - surround[i] >= min_rise);
    set_grey(image.rgba.data() + i * 4, ink ? 0 : 255);
  }
}

namespace {

// The figures' own level: what the lightest half percent of pixels reach.
// Three figures and a timer cover a few percent of a strip, so this is the
// level of their cores, whatever the panel and the scene around them.
constexpr std::size_t kFigurePeakPerMille = 5;
// A cut this far below the cores keeps whole strokes of a figure that never
// reaches white; the anti-aliased rim and the panel stay below it.
constexpr int kFigurePeakMargin = 30;
// Below this level a cut starts to keep the panels themselves.
constexpr int kFigureCutFloor = 150;
// Glyph strokes are a tenth of the image's height or less: ink a square of a
// fifth fits in is a panel or scenery, and a share of such cores this large
// means a plain cut lost the figures in it.
constexpr std::uint32_t kThickSquareDivisor = 5;
constexpr double kThickInkShare = 0.002;
// A panel's end or a lamp beside a line of text leaves thick cores over a
// few hundredths of the cut; a light scene behind the whole line, a tenth
// and more (real location lines: up to 0.05 beside a panel, from 0.10 over
// a sky or a white wall, at every size of the copies).
constexpr double kFieldInkShare = 0.07;
// The surround cut: a rise of a few levels is all that tells white figures
// from a panel over a bright sky, and the floor keeps the dark scene's
// texture out of it.
constexpr std::uint8_t kSurroundRise = 10;
constexpr std::uint8_t kSurroundFloor = 180;
constexpr std::uint32_t kSurroundMinStroke = 3;

// What a cut on the rise over the surround keeps besides text: hairlines
// (a panel's edge, a lit wall's) and what runs into the crop's edge. Thin
// strokes first: a panel's hairline edge can touch a figure and the image's
// border at once, and would take the figure with it.
void clear_surround_cut_in_place(RgbaImage& image) {
  drop_thin_strokes_in_place(image, kSurroundMinStroke);
  clear_edge_ink_in_place(image);
}

// The square whose fit marks ink too thick for a stroke: a fifth of the height.
std::uint32_t thick_square_of(const RgbaImage& image) {
  return std::max<std::uint32_t>(image.height / kThickSquareDivisor, 2);
}

int lightest_darkest_level(const RgbaImage& image, std::size_t per_mille) {
  std::array<std::size_t, 256> counts{};
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    ++counts[darkest_channel(image.rgba.data() + i)];
  }
  const std::size_t wanted = std::max<std::size_t>(1, image.rgba.size() / 4 * per_mille / 1000);
  std::size_t seen = 0;
  for (int level = 255; level > 0; --level) {
    seen += counts[static_cast<std::size_t>(level)];
    if (seen >= wanted) return level;
  }
  return 0;
}

}  // namespace

void cut_light_figures_in_place(RgbaImage& image, std::uint8_t threshold) {
  if (!image.is_consistent() || image.width == 0 || image.height == 0) return;
  const RgbaImage original = image;
  const int peak = lightest_darkest_level(image, kFigurePeakPerMille);
  const int cut = std::min<int>(threshold, std::max(kFigureCutFloor, peak - kFigurePeakMargin));
  binarize_in_place(image, static_cast<std::uint8_t>(cut));
  const std::uint32_t square = thick_square_of(image);
  if (thick_ink_share(image, square) <= kThickInkShare) return;
  image = original;
  cut_on_surround_in_place(image, square);
  // Scenery brighter than its own surround (a lamp's glow, a speck of sky)
  // passes the rise as well; the figures are what stands on their line. Only
  // here: a callout or a killer's name is no line of figures.
  keep_figure_line_in_place(image);
}

namespace {

// The cut of `original` at `cut`, kept only where it also rises over the
// surround. The cut stays the floor of the ink, so letters it kept whole
// (blurred 720p ones under the surround cut's own floor) stay kept; the
// rise drops the sky that passed it. The window is odd: an even one
// reaches a pixel further left than right in both of the opening's passes,
// so the surround comes out shifted by a pixel and the sky's edge beside a
// dark wall stands as a rise a pixel wide, a letter to the engine.
void cut_on_rise_in_place(RgbaImage& image, const RgbaImage& original, std::uint32_t square, std::uint8_t cut,
                          std::uint8_t red_spread) {
  image = original;
  binarize_local_contrast_in_place(image, square | 1U, kSurroundRise, cut, red_spread);
  // A lit edge of the wall rises as well, a hairline down to the crop's foot.
  clear_surround_cut_in_place(image);
}

}  // namespace

void cut_darkest_raised_in_place(RgbaImage& image, std::uint8_t floor, std::uint8_t red_spread) {
  if (!image.is_consistent() || image.width == 0 || image.height == 0) return;
  const RgbaImage original = image;
  const std::uint8_t cut = darkest_midway_threshold(image, floor, 0).value_or(floor);
  binarize_in_place(image, cut, red_spread);
  const std::uint32_t square = thick_square_of(image);
  if (thick_ink_share(image, square) <= kThickInkShare) return;
  cut_on_rise_in_place(image, original, square, cut, red_spread);
}

void cut_darkest_unless_field_in_place(RgbaImage& image, std::uint8_t threshold) {
  if (!image.is_consistent() || image.width == 0 || image.height == 0) return;
  const RgbaImage original = image;
  binarize_in_place(image, threshold);
  const std::uint32_t square = thick_square_of(image);
  if (thick_ink_share(image, square) < kFieldInkShare) return;
  cut_on_rise_in_place(image, original, square, threshold, 0);
}

namespace {

// The health figures' cut. Their strokes are about a tenth of the bitmap's
// height and stand 100 levels and more above the panel or scene right
// around them, dimmed or not; 60 keeps them whole and leaves the scene's
// texture and the soft edge of a dark layer out. The surround's square is a
// fifth of the height: wider than any stroke, narrower than a figure's
// panel. The hairline frame beside the number, a pixel or two at 1080
// lines, comes out up to a twenty-fifth of the height wide once a small
// frame is enlarged or a copy compressed; no square of a twentieth fits in it.
constexpr std::uint8_t kFigureSurroundRise = 60;
constexpr std::uint32_t kFigureSurroundDivisor = 5;
constexpr std::uint32_t kFigureCoreDivisor = 20;
// Tinted figures (a saturated low-health yellow) have a dark darkest
// channel; their brightest one reaches this and rises as far above its own
// surround, where a light scene's does not.
constexpr std::uint8_t kTintedFigureFloor = 200;
// Figures of one number stand closer than this share of their height.
constexpr double kFigureMaxGapShare = 0.5;

}  // namespace

void cut_figures_on_surround_in_place(RgbaImage& image, std::uint8_t floor) {
  if (!image.is_consistent() || image.width == 0 || image.height == 0) return;
  const std::uint32_t window = std::max<std::uint32_t>(image.height / kFigureSurroundDivisor, 2);
  const auto darkest = level_and_surround(image, window);
  const auto brightest = level_and_surround(image, window, true);
  const std::size_t cells = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < cells; ++i) {
    const bool light = darkest.level[i] >= floor && darkest.level[i] - darkest.surround[i] >= kFigureSurroundRise;
    const bool tinted = brightest.level[i] >= kTintedFigureFloor &&
                        brightest.level[i] - brightest.surround[i] >= kFigureSurroundRise;
    set_grey(image.rgba.data() + i * 4, light || tinted ? 0 : 255);
  }
  drop_thin_strokes_in_place(image, kSurroundMinStroke);
  keep_cored_blobs_in_place(image, (image.height + kFigureCoreDivisor / 2) / kFigureCoreDivisor);
  clear_edge_ink_in_place(image);
  keep_figure_line_in_place(image);
  // The number's figures stand side by side. Where a figure's surround is
  // raised by its neighbours on a light panel, the middle one of "100" can
  // fall under the rise alone and leave "1 0", which reads as 10: a gap of
  // half a figure's height inside the line is a lost figure, and the line
  // is no reading.
  std::vector<std::int32_t> labels;
  std::vector<InkBlob> figures = label_ink_blobs(image, labels);
  std::erase_if(figures, [&](const InkBlob& blob) { return blob.height() < kFigureMinHeightShare * image.height; });
  std::sort(figures.begin(), figures.end(), [](const InkBlob& a, const InkBlob& b) { return a.min_x < b.min_x; });
  for (std::size_t i = 1; i < figures.size(); ++i) {
    const double gap = static_cast<double>(figures[i].min_x) - static_cast<double>(figures[i - 1].max_x);
    if (gap > kFigureMaxGapShare * std::max(figures[i].height(), figures[i - 1].height())) {
      std::fill(image.rgba.begin(), image.rgba.end(), std::uint8_t{255});
      return;
    }
  }
}

void cut_on_surround_in_place(RgbaImage& image, std::uint32_t window) {
  if (!image.is_consistent() || image.width == 0 || image.height == 0) return;
  binarize_local_contrast_in_place(image, window, kSurroundRise, kSurroundFloor);
  clear_surround_cut_in_place(image);
}

void binarize_thin_strokes_in_place(RgbaImage& image, std::uint8_t threshold, double share, std::uint32_t window,
                                    std::uint8_t rise_at_most) {
  if (!image.is_consistent() || image.width == 0 || image.height == 0) return;
  if (!(share < 1.0)) {
    binarize_in_place(image, threshold);
    return;
  }
  const double kept = std::max(share, 0.0);
  const std::size_t cells = static_cast<std::size_t>(image.width) * image.height;
  const auto [level, surround] = level_and_surround(image, window);
  for (std::size_t i = 0; i < cells; ++i) {
    const double below = surround[i];
    double cut = std::min<double>(threshold, below + (threshold - below) * kept);
    if (rise_at_most != 0) cut = std::min(cut, below + rise_at_most);
    set_grey(image.rgba.data() + i * 4, level[i] >= cut ? 0 : 255);
  }
}

void stretch_contrast_in_place(RgbaImage& image) {
  std::uint8_t low = 255;
  std::uint8_t high = 0;
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const auto level = static_cast<std::uint8_t>(brightest_channel(image.rgba.data() + i));
    low = std::min(low, level);
    high = std::max(high, level);
  }
  const int span = high - low;
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    std::uint8_t* px = image.rgba.data() + i;
    const int level = brightest_channel(px) - low;
    set_grey(px, span == 0 ? 255 : static_cast<std::uint8_t>(255 - level * 255 / span));
  }
}

}  // namespace orvek::ocr
