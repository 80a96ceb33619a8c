#pragma once
// Text-recognition work by reader class since the last health snapshot: the
// watch loop hands in each tick's calls and microseconds, the snapshot takes
// the totals as one text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/guarded.h"

namespace orvek::capture {

struct OcrClassPair {
  std::uint32_t count = 0;
  std::uint64_t micros = 0;

  friend bool operator==(const OcrClassPair&, const OcrClassPair&) = default;
};

inline constexpr std::size_t kOcrClassCount = 6;

/// In the order skor, banner, konum, izleyici, macsonu, diger.
using OcrClassStats = std::array<OcrClassPair, kOcrClassCount>;

inline constexpr std::array<std::string_view, kOcrClassCount> kOcrClassLabels = {
    "skor", "banner", "konum", "izleyici", "macsonu", "diger"};

/// " ocr_sinif=skor:3/412ms,banner:0/0ms,..." with every class, zeros too.
[[nodiscard]] std::string format_ocr_class_totals(const OcrClassStats& stats);

class OcrClassTotals {
 public:
  OcrClassTotals() = default;
  OcrClassTotals(const OcrClassTotals&) = delete;
  OcrClassTotals& operator=(const OcrClassTotals&) = delete;

  /// Adds one tick's figures; each count and sum stops at its maximum. A
  /// damaged record drops them.
  void accumulate_health_stats(const OcrClassStats& tick);

  /// The totals as text, leaving them at zero. A damaged record reads as zeros.
  [[nodiscard]] std::string take_health_stats();

  void reset_for_test() { totals_.reset_for_test(); }
  void poison_for_test() { totals_.poison_for_test(); }

 private:
  core::Guarded<OcrClassStats> totals_;
};

}  // namespace orvek::capture
