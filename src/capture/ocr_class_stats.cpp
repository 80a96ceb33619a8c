/*
 * Sums calls and microseconds per reader class over many ticks, then hands the sums out as one
 * piece of text and starts again from zero.
 */
#include "capture/ocr_class_stats.h"

#include <limits>

#include <fmt/format.h>

namespace orvek::capture {

namespace {

template <typename T>
T saturating_add(T a, T b) {
  // Compares against the room left, since a + b itself could wrap: for 32 bits, 4,294,967,290 plus
  // 10 gives 4,294,967,295.
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}

}  // namespace

std::string format_ocr_class_totals(const OcrClassStats& stats) {
  std::string out = " ocr_sinif=";
  for (std::size_t i = 0; i < kOcrClassCount; ++i) {
    if (i > 0) out += ',';
    // Whole milliseconds, rounded down: 412,900 microseconds print as 412ms, and 999 as 0ms.
    fmt::format_to(std::back_inserter(out), "{}:{}/{}ms", kOcrClassLabels[i], stats[i].count, stats[i].micros / 1000);
  }
  return out;
}

void OcrClassTotals::accumulate_health_stats(const OcrClassStats& tick) {
  if (totals_.is_damaged()) return;
  totals_.write([&](OcrClassStats& totals) {
    for (std::size_t i = 0; i < kOcrClassCount; ++i) {
      totals[i].count = saturating_add(totals[i].count, tick[i].count);
      totals[i].micros = saturating_add(totals[i].micros, tick[i].micros);
    }
  });
}

std::string OcrClassTotals::take_health_stats() { return format_ocr_class_totals(totals_.take()); }

}  // namespace orvek::capture
