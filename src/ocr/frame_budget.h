#pragma once
// The OCR side of the watch loop's end of tick: the tick's recognition
// counters are taken (and zeroed), logged as the frame-budget line, and the
// tick's length feeds the pressure switch of the budget.

#include <cstdint>
#include <string_view>

#include "ocr/ocr_budget.h"

namespace orvek::ocr {

struct FrameBudgetFlush {
  OcrTickCounters counters;  // what the tick spent, for the loop's health sums
  std::uint64_t tick_ms = 0;  // program-clock time since the tick's start
};

/// `tick_start_ms` is the program-clock time at the tick's head; `times_text`
/// the loop's " cap=…ms proc=…ms cpu=…ms pcpu=…ms" figures for the info line.
/// The line is at info level on every fifth tick and after a tick of at least
/// 501 ms of recognition, else at debug level; a tick without recognition
/// logs nothing.
FrameBudgetFlush flush_frame_budget_stats(std::int64_t tick_start_ms, std::uint64_t tick_number,
                                          std::string_view times_text);

}  // namespace orvek::ocr
