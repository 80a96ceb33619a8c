/*
 * Reads the map title, side label, mode line and ally column of a frame and decides from them
 * whether it shows a loading screen. One reading is filled region by region; the title comes first
 * because the side label's region may supply a map it did not give. Without a map or a side the
 * function stops before the last two regions are read, and without a map it also needs at least
 * one ally. A map lost on an otherwise confirmed screen is reported through marks shared by the
 * whole process.
 */
#include "ocr/loading_screen.h"

#include <fmt/ranges.h>

#include "core/clock.h"
#include "core/log.h"
#include "ocr/agent_marks.h"
#include "ocr/agent_names.h"
#include "ocr/hud_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/mode_line.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "services/telemetry_queue.h"

namespace orvek::ocr {

namespace {

// The position is in fractions of the frame. The enlargement goes against the region's height: the
// thin mode line gets 4, the tall ally column 2.
struct LoadingRegion {
  double x, y, w, h;
  std::uint32_t upscale;
};

constexpr LoadingRegion kMapTitle{0.32, 0.12, 0.36, 0.13, 3};
constexpr LoadingRegion kSideLabel{0.04, 0.07, 0.22, 0.08, 3};
constexpr LoadingRegion kModeLine{0.38, 0.245, 0.24, 0.05, 4};
constexpr LoadingRegion kAllyColumn{0.02, 0.16, 0.3, 0.82, 2};

constexpr std::size_t kLogChars = 80;
constexpr std::size_t kAllyLogChars = 120;

std::optional<std::string> read_region(const capture::CaptureFrame& frame, const LoadingRegion& region) {
  return ocr_region_text(frame, region.x, region.y, region.w, region.h, region.upscale);
}

bool is_usable(const std::optional<std::string>& text) {
  return text && !is_overlay_text(*text) && !is_dev_noise_text(*text);
}

std::string raw_for_log(std::string_view text) { return redact_ocr_text_for_log(first_chars(text, kLogChars)); }

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// An empty result is the good case here: the title is worth matching. The first class that fits
// wins, so blank is reported only for text that neither filter rejects.
std::optional<MapRegionClass> classify_map_region(const std::optional<std::string>& text) {
  if (!text) return MapRegionClass::empty;
  if (is_overlay_text(*text)) return MapRegionClass::overlay;
  if (is_dev_noise_text(*text)) return MapRegionClass::garbage;  // also any text over 200 bytes
  if (is_blank(*text)) return MapRegionClass::blank;
  return std::nullopt;
}

// Expects folded text without blanks. Stems cover several forms: "saldir" finds both "saldiri" and
// "saldiran", while "defens" is needed because "defend" misses "defense". Attack is tested first
// and wins when both sides appear.
std::optional<std::string> side_from_label(std::string_view compact) {
  if (compact.find("attack") != std::string_view::npos || compact.find("saldir") != std::string_view::npos) {
    return "attacking";
  }
  for (const std::string_view word : {"defend", "defens", "savun"}) {
    if (compact.find(word) != std::string_view::npos) return "defending";
  }
  return std::nullopt;
}

void read_side_label(const capture::CaptureFrame& frame, LoadingScreenReading& reading) {
  const std::optional<std::string> text = read_region(frame, kSideLabel);
  if (!is_usable(text)) return;
  const std::string folded = fold_turkish_letters(*text);
  reading.side = side_from_label(strip_whitespace(folded));
  if (reading.side) {
    log::info("ocr-loading", "side={} (raw='{}')", *reading.side, raw_for_log(*text));
    return;
  }
  if (is_blank(*text)) return;
  // Reached only when the region named no side. A map found here counts like one from the title,
  // so the frame is accepted and no map miss is reported.
  if (!reading.map) {
    // The title sometimes lands in the side label's region on wide screens.
    reading.map = find_loading_map_name(folded);
    if (reading.map) {
      log::info("ocr-loading", "map='{}' (side bölgesinden kurtarıldı, raw='{}')", *reading.map, raw_for_log(*text));
      return;
    }
  }
  log::info("ocr-loading", "side region raw='{}' (no match)", raw_for_log(*text));
}

// The mode is optional: failing to read it leaves the field empty and does not reject the frame.
void read_mode_line(const capture::CaptureFrame& frame, LoadingScreenReading& reading) {
  const std::optional<std::string> text = read_region(frame, kModeLine);
  if (!is_usable(text)) return;
  reading.mode = detect_game_mode(*text);
  if (reading.mode) {
    log::info("ocr-loading", "mode='{}' (raw='{}')", *reading.mode, raw_for_log(*text));
  } else if (!is_blank(*text)) {
    log::info("ocr-loading", "mode region raw='{}' (no match)", raw_for_log(*text));
  }
}

void read_ally_column(const capture::CaptureFrame& frame, LoadingScreenReading& reading) {
  // Agent names are matched as whole words, so no filter is needed here.
  const std::optional<std::string> text = read_region(frame, kAllyColumn);
  // Allies stay empty here, which makes read_loading_screen reject the frame if the map is missing
  // too.
  if (!text) return;
  reading.allies = find_agent_names_in_text(*text);
  if (!reading.allies.empty()) {
    log::info("ocr-loading", "ally agents={} (raw='{}')", reading.allies,
              clean_ocr_text(first_chars(*text, kAllyLogChars)));
  }
  const std::optional<std::string> user_name = self_user_name();
  // Without a user name only self_agent stays empty; the allies already found are kept.
  if (!user_name) return;
  // Searches the text already recognised, so finding the player's own agent costs no further
  // region read.
  reading.self_agent = match_agent_name(*text, *user_name);
  if (reading.self_agent) {
    log::info("ocr-loading", "self-agent='{}' via USERNAME-anchor ('{}' beside agent in ally raw)",
              *reading.self_agent, clean_ocr_text(*user_name));
  }
}

void report_map_miss(MapRegionClass map_class, const LoadingScreenReading& reading) {
  LoadingScreenMarks& marks = LoadingScreenMarks::instance();
  // The exchange sets the flag and returns its old value in one step, so of several callers only
  // the first goes on. Later misses are dropped for as long as the flag stays set.
  if (marks.map_miss_reported.exchange(true)) return;
  // Stored only along with a report, so it holds the time of that report and not of later misses.
  marks.verified_at.store(core::monotonic_ms());
  const std::string_view name = map_region_class_name(map_class);
  log::warn("ocr-loading",
            "map region {} on verified loading screen (side={} mode={}) — harita başlığı okunamadı (K02; neden "
            "belirsiz, dump gerekir)",
            name, reading.side.value_or("-"), reading.mode.value_or("-"));
  // The class name becomes part of the code, "EMPTY" giving "loading_map_miss:empty", so renaming
  // a class changes what is recorded.
  services::record_error_code(fmt::format("loading_map_miss:{}", lower_case_ascii(name)));
}

}  // namespace

std::string_view map_region_class_name(MapRegionClass value) {
  switch (value) {
    case MapRegionClass::empty: return "EMPTY";
    case MapRegionClass::blank: return "BLANK";
    case MapRegionClass::garbage: return "GARBAGE";
    case MapRegionClass::overlay: return "OVERLAY";
  }
  return "EMPTY";
}

LoadingScreenMarks& LoadingScreenMarks::instance() {
  // Built on the first call and shared by every later one; the language makes this initialisation
  // thread-safe.
  static LoadingScreenMarks marks;
  return marks;
}

std::optional<std::string> find_loading_map_name(std::string_view folded) {
  const std::string compact = strip_whitespace(folded);
  // The order of MAP_NAMES decides, not the position in the text: "pearl lotus" gives "lotus". The
  // blank-free copy finds names the engine split, such as "ice box".
  for (const std::string_view map : MAP_NAMES) {
    if (folded.find(map) != std::string_view::npos || compact.find(map) != std::string::npos) {
      return std::string(map);
    }
  }
  return std::nullopt;
}

std::optional<LoadingScreenReading> read_loading_screen(const capture::CaptureFrame& frame,
                                                       const UnplacedTitleHandoff& unplaced_title) {
  // An engine that is not ready gives the same answer as a frame that is not a loading screen.
  if (!ocr_engine_ready()) return std::nullopt;
  LoadingScreenReading reading;

  const std::optional<std::string> title = read_region(frame, kMapTitle);
  const std::optional<MapRegionClass> map_class = classify_map_region(title);
  // No class implies that title holds a text, which the dereferences below rely on.
  if (!map_class) {
    reading.map = find_loading_map_name(fold_turkish_letters(*title));
    if (reading.map) {
      log::info("ocr-loading", "map='{}' (raw='{}')", *reading.map, raw_for_log(*title));
    } else {
      log::info("ocr-loading", "map region raw='{}' (no MAPS match)", raw_for_log(*title));
      // Handed over before the other regions are read, so the receiver also gets titles from
      // frames that are rejected later or whose map the side region supplies.
      unplaced_title(*title);
    }
  }

  read_side_label(frame, reading);
  // This ends the work on most unrelated frames after two regions, before the large ally column is
  // read.
  if (!reading.map && !reading.side) return std::nullopt;

  read_mode_line(frame, reading);
  read_ally_column(frame, reading);
  // A map is enough by itself; side, mode and allies may all be empty.
  if (reading.map) return reading;

  if (reading.allies.empty()) return std::nullopt;
  // Side and team were read: this is a loading screen whose title was lost.
  if (map_class) report_map_miss(*map_class, reading);
  return reading;
}

}  // namespace orvek::ocr
