/*
 * Samples eight border rectangles of the frame on a coarse grid and compares what share of each is
 * damage red. The sector with the highest share wins, and its name is returned only above a fixed
 * threshold. No state is kept between calls, so each frame is judged alone.
 */
#include "screens/direction_sector.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/log.h"
#include "ocr/frame_pixels.h"

namespace orvek::screens {

namespace {

struct Sector {
  std::string_view name;
  double x, y, w, h;
};

// Table order settles ties: the earlier sector keeps its place.
constexpr std::array<Sector, 8> kSectors{{
    {"front", 0.35, 0.00, 0.30, 0.08},
    {"front-right", 0.75, 0.00, 0.25, 0.20},
    {"right", 0.85, 0.30, 0.15, 0.40},
    {"back-right", 0.75, 0.80, 0.25, 0.20},
    {"back", 0.35, 0.85, 0.30, 0.15},
    {"back-left", 0.00, 0.80, 0.25, 0.20},
    {"left", 0.00, 0.30, 0.15, 0.40},
    {"front-left", 0.00, 0.00, 0.25, 0.20},
}};

constexpr std::uint32_t kMinFrameSide = 100;
// One pixel in sixteen is plenty for a tint that covers a whole border.
constexpr std::uint32_t kSampleStep = 4;
constexpr double kConfidentShare = 0.06;

// All three bounds are strict: 121, 59, 59 counts as red, 120, 59, 59 does not. The low green and
// blue limits keep out white and orange.
bool is_damage_red(ocr::Rgb8 p) { return p.r > 120 && p.g < 60 && p.b < 60; }

// [begin, end) along one axis, cut at the frame edge.
struct Span {
  std::uint32_t begin;
  std::uint32_t end;
};

// Start and length turn into pixels separately, so their sum can pass the edge and is cut there.
// For 0.75 and 0.25 of 1920 the span is 1440 to 1920. The sum is 64-bit so it cannot wrap before
// the cut.
Span sector_span(double from, double length, std::uint32_t size) {
  const std::uint32_t begin = ocr::fraction_to_pixels(from, size);
  const std::uint64_t end = static_cast<std::uint64_t>(begin) + ocr::fraction_to_pixels(length, size);
  return {begin, static_cast<std::uint32_t>(std::min<std::uint64_t>(end, size))};
}

// The share of red samples, or nothing for a sector that lies outside the frame.
std::optional<double> red_share(const capture::CaptureFrame& frame, const Sector& sector) {
  const Span xs = sector_span(sector.x, sector.w, frame.width);
  const Span ys = sector_span(sector.y, sector.h, frame.height);
  // Past this check both loops run at least once, so the division below never has zero samples.
  if (xs.begin >= xs.end || ys.begin >= ys.end) return std::nullopt;
  std::uint64_t samples = 0;
  std::uint64_t red = 0;
  for (std::uint64_t y = ys.begin; y < ys.end; y += kSampleStep) {
    for (std::uint64_t x = xs.begin; x < xs.end; x += kSampleStep) {
      ++samples;
      red += is_damage_red(ocr::pixel_at(frame, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) ? 1 : 0;
    }
  }
  // Dividing by the sector's own sample count lets sectors of different sizes compete fairly.
  return static_cast<double>(red) / static_cast<double>(samples);
}

}  // namespace

std::optional<std::string> read_direction_sector(const capture::CaptureFrame& frame) {
  if (!frame.is_consistent() || frame.width < kMinFrameSide || frame.height < kMinFrameSide) return std::nullopt;
  const Sector* best = nullptr;
  double best_share = 0;
  for (const Sector& sector : kSectors) {
    const auto share = red_share(frame, sector);
    // Strictly greater, from a start of 0: a tie keeps the earlier sector, and a frame with no red
    // sample leaves best null.
    if (share && *share > best_share) {
      best = &sector;
      best_share = *share;
    }
  }
  if (best == nullptr) return std::nullopt;
  // At 1920x1080 front-right gives 120 by 54 samples, 6480 in all, so it needs 389 red ones to
  // pass.
  if (best_share > kConfidentShare) {
    log::info("ocr-angle", "Death direction: {} (red_ratio={:.3f})", best->name, best_share);
    return std::string(best->name);
  }
  log::info("ocr-angle", "Low-confidence direction skipped (best_sector={} red_ratio={:.3f})", best->name, best_share);
  return std::nullopt;
}

}  // namespace orvek::screens
