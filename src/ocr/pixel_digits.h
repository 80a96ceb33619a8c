#pragma once
// Score digits read from pixels, without the recognition engine: while the
// committed score is at most 3 on both sides, each side is one digit of 0 to
// 3, and the shape of its biggest blob of bright, colourless ink tells them
// apart (a ring for 0, a stem with a flag for 1, three bars open to the left
// for 3, open to the right for 2).
//
// Pure functions; the fills are iterative, since an 8× box at 4K is a few
// million pixels.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/capture_frame.h"
#include "ocr/lanczos_resample.h"

namespace orvek::ocr {

/// One byte per pixel: 1 for ink, 0 for background.
struct InkMask {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> ink;

  [[nodiscard]] bool at(std::uint32_t x, std::uint32_t y) const {
    return ink[static_cast<std::size_t>(y) * width + x] != 0;
  }
};

/// One blob of 8-connected ink: its pixel count and bounding box (inclusive).
struct InkComponent {
  std::uint32_t pixels = 0;
  std::uint32_t min_x = 0;
  std::uint32_t min_y = 0;
  std::uint32_t max_x = 0;
  std::uint32_t max_y = 0;
  friend bool operator==(const InkComponent&, const InkComponent&) = default;
};

/// Ink is bright and nearly colourless: min(R,G,B) ≥ 190 and max − min ≤ 35.
[[nodiscard]] InkMask ink_mask_of(const RgbImage& image);

/// The ink of a score box: ink_mask_of, less the pixels whose darkest
/// channel is not at least 12 above the mean of the square around them a
/// third of the image high (a near-white panel behind the figures).
[[nodiscard]] InkMask score_ink_mask(const RgbImage& image);

/// The blobs of at least 20 pixels, in the order their first pixel comes in a
/// row-by-row scan from the top left.
[[nodiscard]] std::vector<InkComponent> find_ink_components(const InkMask& mask);

/// Whether background inside the component's box is cut off from the box's
/// edges (4-connected); ink of other blobs inside the box walls it in too.
[[nodiscard]] bool component_has_hole(const InkMask& mask, const InkComponent& blob);

struct BlobOrigin {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

/// Share of ink (any blob's) in columns origin.x + [x_from, x_to) and rows
/// origin.y + [y_from, y_to); 0 for an empty zone.
[[nodiscard]] float zone_ink_ratio(const InkMask& mask, BlobOrigin origin, std::uint32_t x_from, std::uint32_t x_to,
                                   std::uint32_t y_from, std::uint32_t y_to);

/// The digit (0 to 3) the biggest blob that may be a figure shows, or
/// nothing: a figure is clear of the mask's top and bottom rows, at least a
/// quarter of the mask high and taller than wide. A tall blob, or one that
/// reaches those rows, within a figure's height of it stops the read.
[[nodiscard]] std::optional<std::uint8_t> classify_digit_mask(const InkMask& mask);

/// The pixel box of a score number: x and w are fractions of the frame
/// width; the vertical extent is that of the score regions (y 0.028, h 0.052).
[[nodiscard]] PixelRect score_digit_box(std::uint32_t frame_width, std::uint32_t frame_height, double x, double w);

struct ScaledSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScaledSize&, const ScaledSize&) = default;
};

/// The size a score box is enlarged to: 8 times the box, or on a frame
/// taller than 1080 lines (with `scale_normalize`) the size 8 times the box
/// has on a 1080-line frame, never below the box itself.
[[nodiscard]] ScaledSize score_digit_scaled_size(const PixelRect& box, std::uint32_t frame_height,
                                                 bool scale_normalize);

/// The digits read last, by the digest of their box's pixels, the box and
/// the enlarged size: the two score boxes of a few ticks.
class ScoreDigitMemo {
 public:
  struct Key {
    std::uint64_t pixels = 0;
    PixelRect box;
    ScaledSize size;
    friend bool operator==(const Key&, const Key&) = default;
  };

  static ScoreDigitMemo& instance();
  /// The digit (or the nothing) read for `key`; unset when none is kept.
  [[nodiscard]] std::optional<std::optional<std::uint8_t>> find(const Key& key);
  void store(const Key& key, std::optional<std::uint8_t> digit);
  void reset_for_test();

 private:
  ScoreDigitMemo() = default;
  std::mutex mutex_;
  struct Entry {
    Key key;
    std::optional<std::uint8_t> digit;
  };
  std::array<Entry, 8> entries_{};
  std::size_t next_ = 0;
};

/// The biggest figure a score box shows, as a coarse grid of ink over the
/// figure's own box: two boxes whose grids overlap nearly whole show the same
/// figure, wherever each stands in its box and whatever its size.
struct FigureShape {
  static constexpr std::uint32_t kColumns = 10;
  static constexpr std::uint32_t kRows = 14;
  std::array<std::uint8_t, kColumns * kRows> cells{};
  /// The figure's own box: its width over its height tells a 1 from the rest.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// Another blob of the figure's height and shape stands clear of it: the
  /// box shows a score of two figures (an 11), not one.
  bool has_twin = false;
  /// Background the figure closes in its lower half: the ring of a 6.
  bool lower_ring = false;
};

/// The shape of the score box's biggest figure (score_digit_box at `x`, `w`),
/// read at twice a 1080-line frame's size; nothing when the box holds no
/// blob a figure could be (taller than wide, clear of the box's top and
/// bottom, a quarter of it high at least). Two figure blobs are one shape
/// where `figure_overlap` of their grids reaches kSameFigureOverlap.
[[nodiscard]] std::optional<FigureShape> score_figure_shape(const capture::CaptureFrame& frame, double x, double w);

/// The cells ink in both grids over the cells ink in either: 1 for one shape.
[[nodiscard]] double figure_overlap(const FigureShape& a, const FigureShape& b);

/// Two figures whose ink overlaps this much over their own boxes are one
/// figure: on the real frames and their copies, two different figures
/// overlapped 0.70 at most (an 8 and a 3), and the same figure from 0.8 up
/// wherever the mask found it whole.
inline constexpr double kSameFigureOverlap = 0.8;

/// Reads one score number as one digit: the box scaled to
/// score_digit_scaled_size with Lanczos-3, masked and classified. Nothing
/// for an empty or inconsistent frame.
[[nodiscard]] std::optional<std::uint8_t> read_score_digits_pixels(const capture::CaptureFrame& frame, double x,
                                                                   double w);

}  // namespace orvek::ocr
