/*
 * Builds the short texts of a health snapshot: one summary of the counters, plus separate
 * fragments for memory, capture age and tick time. build_health_summary formats the counters into
 * three pieces and hands them to fit_health_summary, which joins what fits and has
 * first_characters cut an overlong result. No state is kept between calls.
 */
#include "capture/health_summary.h"


#include <fmt/format.h>

namespace orvek::capture {

namespace {

bool is_continuation(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

// Each pass takes one byte and then the continuation bytes behind it, so the cut falls between
// characters: "aé" ends at byte 1 for a count of 1 and at byte 3 for a count of 2.
std::string_view first_characters(std::string_view text, std::size_t count) noexcept {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) {
    ++pos;
    while (pos < text.size() && is_continuation(text[pos])) ++pos;
  }
  return text.substr(0, pos);
}

std::string fit_health_summary(std::string_view a, std::string_view b, std::string_view c, bool is_final) {
  const std::size_t limit = is_final ? kFinalSummaryLimit : kSummaryLimit;
  // An A already past the limit gives 0 here; the plain unsigned difference would wrap to a huge
  // room.
  const std::size_t room = limit > a.size() ? limit - a.size() : 0;
  std::string out(a);
  // With a limit of 64 and 50 bytes of A the room is 14: B of 12 and C of 9 do not fit together,
  // so C goes in alone, as it is tried before B.
  if (b.size() + c.size() <= room) {
    out.append(b).append(c);
  } else if (c.size() <= room) {
    out.append(c);
  } else if (b.size() <= room) {
    out.append(b);
  }
  // Longer than the limit in bytes: keep whole characters, so a multi-byte
  // tail is never split in the middle of a letter.
  if (out.size() > limit) out = std::string(first_characters(out, limit));
  // Added after the cut so the mark itself is never cut off; its 8 characters bring 56 up to 64.
  if (is_final) out += " partial";
  return out;
}

std::string build_health_summary(const HealthCounts& counts, std::string_view ocr_class, std::string_view tail,
                                 bool is_final) {
  std::string compact_tail(tail);
  std::erase(compact_tail, ' ');
  const std::string a = fmt::format("{} o{} b{}/{} s{}+{}/p{}/a{} p{} {}", capture_path_text(counts.capture_path),
                                    ocr_class, counts.banner_misses, counts.banner_hits, counts.score_promotions,
                                    counts.score_changes_other, counts.score_pairs_found, counts.score_pair_reads,
                                    counts.pressure_ticks, compact_tail);
  const std::string b = fmt::format(" x{}/{}/{}/{}", counts.blocked_ticks, counts.no_frame_ticks,
                                    counts.game_absent_ticks, counts.idle_ticks);
  const std::string c = fmt::format(" t{}/{}/{}+{}", counts.timer_hits_wide, counts.timer_hits_tight,
                                    counts.timer_hits_medium, counts.medium_variant_rescues);
  return fit_health_summary(a, b, c, is_final);
}

std::string format_memory_text(const Result<platform::ProcessMemory>& memory) {
  if (!memory) return " ws=? peak=? priv=?";
  return fmt::format(" ws={}MB peak={}MB priv={}MB", memory->working_set >> 20, memory->peak_working_set >> 20,
                     memory->private_bytes >> 20);
}

std::string format_capture_latency_text(std::uint64_t frames, std::uint64_t last_ms, std::uint64_t max_ms) {
  if (frames == 0) return " wgc_age_ms=-";
  return fmt::format(" wgc_age_ms={}/{} n={}", last_ms, max_ms, frames);
}

std::string format_tick_time_text(std::uint64_t sum_ms, std::uint64_t max_ms, std::uint32_t count) {
  if (count == 0) return " tick_ms=-";
  // Whole-number average: 50 ms over 3 ticks prints 16. The zero check above also guards this
  // division.
  return fmt::format(" tick_ms={}/{} n={}", sum_ms / count, max_ms, count);
}

}  // namespace orvek::capture
