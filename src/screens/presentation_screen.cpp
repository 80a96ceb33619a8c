/*
 * Decides whether a frame shows the presentation screen and, if so, reads the side, the map, the
 * player's name and the agent from it. The centre text is the gate: without a VS, map, column or
 * mode word, nothing further is read. Behind the gate, warm pixels counted per row cell find the
 * player's own row, the header text gives the side with the header colours as fallback, and the
 * link receives side and map. The name and agent crops come last because they are placed from the
 * row found before.
 */
#include "screens/presentation_screen.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/log.h"
#include "ocr/agent_marks.h"
#include "ocr/agent_names.h"
#include "ocr/agent_words.h"
#include "ocr/calibration_dump.h"
#include "ocr/hud_words.h"
#include "ocr/loading_screen.h"
#include "ocr/lobby_evidence.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"

namespace orvek::screens {

namespace {

constexpr std::string_view kTag = "ocr-present-agent";

struct Rect {
  double x, y, w, h;
};

// Spans x 0.30 to 0.70, the gap between the two team columns, so the player rows stay out of the
// gate text.
constexpr Rect kGate{0.30, 0.15, 0.40, 0.55};

// Columns as x ranges, rows by their centre; a row's cell lies above its centre.
struct Span {
  double begin, end;
};
// The scan casts the index to TeamColumn, so the order here must follow that enum.
constexpr std::array<Span, 2> kColumns{{{0.025, 0.300}, {0.700, 0.975}}};
constexpr std::array<double, kTeamRows> kRowCentres{0.21, 0.36, 0.50, 0.65, 0.79};
// A cell runs from centre - 0.115 to centre - 0.005: 0.095 to 0.205 for the first row, 0.245 to
// 0.355 for the second. The listed centres are at least 0.14 apart, which keeps these cells of
// height 0.11 from overlapping.
constexpr double kCellTop = 0.115;
constexpr double kCellBottom = 0.005;

constexpr Span kPatchX{0.05, 0.30};
constexpr Span kPatchY{0.09, 0.18};

struct HeaderVariant {
  std::string_view name;
  Rect rect;
  std::uint32_t scale;
};
// Tried in this order until one is conclusive, so an earlier entry wins over the later ones.
constexpr std::array<HeaderVariant, 4> kHeaderVariants{{
    {"tight-y0.12-s3", {0.10, 0.12, 0.20, 0.06}, 3},
    {"wide-y0.13-s3", {0.05, 0.13, 0.25, 0.07}, 3},
    {"tall-y0.10-s2", {0.07, 0.10, 0.23, 0.10}, 2},
    {"high-scale-s4", {0.05, 0.15, 0.25, 0.08}, 4},
}};

struct CalibrationCrop {
  std::string_view label;
  Rect rect;
};
constexpr std::array<CalibrationCrop, 3> kCalibrationCrops{{
    {"present_header_L", {0.0, 0.06, 0.45, 0.16}},
    {"present_header_R", {0.55, 0.06, 0.45, 0.16}},
    {"present_spawn_topleft", {0.0, 0.0, 0.27, 0.06}},
}};

constexpr std::uint32_t kRowCropScale = 2;
constexpr std::int64_t kLoadingScreenFreshMs = 20000;

std::string_view column_label(TeamColumn column) { return column == TeamColumn::left ? "LEFT" : "RIGHT"; }

std::uint32_t to_pixel(double fraction, std::uint32_t size) {
  // Clamping keeps both ends of a span inside the frame, and the fraction of a pixel is dropped.
  // On a width of 1920, 0.025 gives 48 and 1.0 gives 1920, which is valid as an exclusive end.
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  return std::min(static_cast<std::uint32_t>(clamped * size), size);
}

// Calls visit with red, green and blue of each pixel in the half-open ranges; alpha is skipped. It
// indexes the buffer as rows of width times four bytes without checking its size, so callers must
// have tested is_consistent() first.
template <typename Visit>
void for_each_pixel(const capture::CaptureFrame& frame, Span xs, Span ys, Visit visit) {
  const std::uint32_t x0 = to_pixel(xs.begin, frame.width);
  const std::uint32_t x1 = to_pixel(xs.end, frame.width);
  const std::uint32_t y0 = to_pixel(ys.begin, frame.height);
  const std::uint32_t y1 = to_pixel(ys.end, frame.height);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* row = frame.rgba.data() + static_cast<std::size_t>(y) * frame.width * 4;
    for (std::uint32_t x = x0; x < x1; ++x) visit(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]);
  }
}

std::uint32_t count_glow(const capture::CaptureFrame& frame, Span xs, double centre) {
  std::uint32_t count = 0;
  for_each_pixel(frame, xs, Span{centre - kCellTop, centre - kCellBottom},
                 [&count](std::uint8_t r, std::uint8_t g, std::uint8_t b) { count += is_row_glow_pixel(r, g, b); });
  return count;
}

struct GateFlags {
  bool vs = false;
  bool map = false;
  bool cols = false;
  bool mode = false;
  [[nodiscard]] bool any() const { return vs || map || cols || mode; }
};

GateFlags gate_flags(std::string_view folded) {
  GateFlags flags;
  flags.vs = ocr::contains_word(folded, "vs") || folded.find("v s") != std::string_view::npos;
  flags.map = ocr::contains_any_substring(folded, ocr::MAP_NAMES);
  flags.cols = ocr::contains_any_substring(folded, ocr::PRESENTATION_COLUMN_WORDS);
  flags.mode = ocr::contains_any_substring(folded, ocr::PRESENTATION_MODE_WORDS);
  return flags;
}

// A verified loading screen just before makes an unreadable centre worth an
// info line, once: the stamp is taken either way.
bool loading_screen_was_verified() {
  const std::int64_t verified = ocr::LoadingScreenMarks::instance().take_verified_at();
  // Zero means that no verified loading screen is waiting to be reported.
  if (verified == 0) return false;
  const auto now = static_cast<std::uint64_t>(core::monotonic_ms());
  const auto stamp = static_cast<std::uint64_t>(verified);
  // A stamp later than now counts as age 0, as the unsigned subtraction would otherwise wrap to a
  // huge age. With a stamp of 5000, 24999 is still fresh and 25000 is not.
  const std::uint64_t age = now > stamp ? now - stamp : 0;
  return age < static_cast<std::uint64_t>(kLoadingScreenFreshMs);
}

void write_calibration_crops_once(const capture::CaptureFrame& frame) {
  if (!ocr::region_recognizer_settings().dump_calibration) return;
  // The exchange comes after the settings test, so the single write is not used up while dumping
  // is switched off.
  if (PresentationMarks::instance().calibration_written.exchange(true)) return;
  for (const CalibrationCrop& crop : kCalibrationCrops) {
    ocr::dump_score_crop(frame, crop.rect.x, crop.rect.y, crop.rect.w, crop.rect.h, crop.label);
  }
}

RowGlowScan scan_and_log_rows(const capture::CaptureFrame& frame) {
  const RowGlowScan scan = scan_row_glow(frame);
  for (std::size_t column = 0; column < kColumns.size(); ++column) {
    for (std::size_t row = 0; row < kTeamRows; ++row) {
      log::info(kTag, "col={} row {} warm_px={}", column_label(static_cast<TeamColumn>(column)), row,
                scan.counts[column][row]);
    }
  }
  if (scan.found()) {
    log::info(kTag, "✅ user is on {} column row {} (warm_px={})", column_label(scan.column), scan.row, scan.best);
  } else {
    log::warn(kTag, "no row with warm-color glow (best={} below {}) — agent OCR skipped, side detection still runs",
              scan.best, kMinGlowPixels);
  }
  return scan;
}

std::optional<std::string_view> side_from_header_text(const capture::CaptureFrame& frame) {
  for (const HeaderVariant& variant : kHeaderVariants) {
    const Rect& r = variant.rect;
    const std::optional<std::string> text = ocr::ocr_region_text(frame, r.x, r.y, r.w, r.h, variant.scale);
    if (!text) continue;
    const bool attack = ocr::contains_any_substring(*text, ocr::HEADER_ATTACK_WORDS);
    const bool defend = ocr::contains_any_substring(*text, ocr::HEADER_DEFEND_WORDS);
    // Both words or neither decide nothing, and the next variant gets its turn; a variant whose
    // read failed was already passed over.
    if (attack != defend) {
      const std::string_view side = attack ? "attacking" : "defending";
      log::info(kTag, "★ header={} → {} — text='{}'", variant.name, side, ocr::clean_excerpt(*text, 40));
      return side;
    }
    log::info(kTag, "header={} inconclusive — text='{}'", variant.name, ocr::clean_excerpt(*text, 40));
  }
  return std::nullopt;
}

std::optional<std::string_view> side_from_colour(const capture::CaptureFrame& frame) {
  const HeaderColourCount count = count_header_colours(frame);
  const std::optional<std::string_view> side = side_from_header_colours(count);
  if (side) {
    log::info(kTag, "★ pixel-color → {} (cyan_px={} red_px={})", *side, count.cyan, count.red);
  } else {
    log::info(kTag, "pixel-color inconclusive (cyan_px={} red_px={} threshold={})", count.cyan, count.red,
              kHeaderColourThreshold);
  }
  return side;
}

// The own row's crops: the player's name above the agent.
double rounded_fraction(double value) { return std::round(value * 1000.0) / 1000.0; }

void read_own_name(const capture::CaptureFrame& frame, const RowGlowScan& scan) {
  const bool left = scan.column == TeamColumn::left;
  const double centre = kRowCentres[scan.row];
  // The name crop starts slightly above the row centre and reaches below it: for the centre 0.50
  // it covers y 0.485 to 0.565. scan.row indexes the centres unchecked, so a row must have been
  // found before the call.
  const Rect crop{left ? 0.20 : 0.60, std::max(0.0, rounded_fraction(centre - 0.015)), 0.20, 0.08};
  const std::optional<std::string> text = ocr::ocr_region_text(frame, crop.x, crop.y, crop.w, crop.h, kRowCropScale);
  if (!text) return;
  log::info(kTag, "name-crop raw='{}' (col_left={} x={} y={} w={} h={})", ocr::clean_excerpt(*text, 48), left, crop.x,
            crop.y, crop.w, crop.h);
  // Overlay and noise text has to go before the extraction, or a word of it could be stored as the
  // player's name.
  if (ocr::is_overlay_text(*text) || ocr::is_dev_noise_text(*text)) return;
  const std::optional<std::string> name = ocr::extract_player_name(*text);
  if (name && ocr::store_self_user_name(*name)) {
    log::info(kTag, "self-username captured: '{}' (presentation row, fuels in-game anchor)",
              ocr::clean_ocr_text(*name));
  }
}

std::optional<std::string> read_own_agent(const capture::CaptureFrame& frame, const RowGlowScan& scan) {
  const bool left = scan.column == TeamColumn::left;
  // Starts 0.03 below the row centre, under the start of the name crop: the first row, centre
  // 0.21, gives y 0.24 to 0.275.
  const Rect crop{left ? 0.21 : 0.70, rounded_fraction(kRowCentres[scan.row] + 0.03), 0.09, 0.035};
  const std::optional<std::string> text = ocr::ocr_region_text(frame, crop.x, crop.y, crop.w, crop.h, kRowCropScale);
  if (!text) return std::nullopt;
  if (ocr::is_overlay_text(*text) || ocr::is_dev_noise_text(*text)) {
    log::warn(kTag, "agent-name region rejected: '{}'", ocr::clean_ocr_text(*text));
    return std::nullopt;
  }
  const std::vector<std::string_view> names = ocr::find_agent_names_in_text(*text);
  // Just one distinct agent is accepted. Two or more end the read without trying the abilities, so
  // the fallback below runs when no name was found at all.
  if (names.size() == 1) {
    log::info(kTag, "✅ matched agent='{}' from text='{}'", names.front(), ocr::clean_excerpt(*text, 60));
    return std::string(names.front());
  }
  if (names.size() >= 2) {
    log::warn(kTag, "ambiguous agent read ({} distinct) — skipping: '{}'", names.size(), ocr::clean_excerpt(*text, 60));
    return std::nullopt;
  }
  if (const auto agent = ocr::agent_from_ability_names(*text)) {
    log::info(kTag, "✅ agent='{}' via ABILITY-fallback (name unreadable)", *agent);
    return std::string(*agent);
  }
  log::warn(kTag, "agent OCR no-match text='{}'", ocr::clean_excerpt(*text, 60));
  return std::nullopt;
}

}  // namespace

PresentationMarks& PresentationMarks::instance() {
  static PresentationMarks marks;
  return marks;
}

RowGlowScan scan_row_glow(const capture::CaptureFrame& frame) {
  RowGlowScan scan;
  if (!frame.is_consistent()) return scan;
  for (std::size_t column = 0; column < kColumns.size(); ++column) {
    for (std::size_t row = 0; row < kTeamRows; ++row) {
      const std::uint32_t count = count_glow(frame, kColumns[column], kRowCentres[row]);
      scan.counts[column][row] = count;
      // The strict comparison keeps the earlier cell on a tie, so left goes before right and upper
      // before lower. A cell without glow pixels never becomes the best.
      if (count > scan.best) {
        scan.best = count;
        scan.column = static_cast<TeamColumn>(column);
        scan.row = row;
      }
    }
  }
  return scan;
}

HeaderColourCount count_header_colours(const capture::CaptureFrame& frame) {
  HeaderColourCount count;
  if (!frame.is_consistent()) return count;
  for_each_pixel(frame, kPatchX, kPatchY, [&count](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Cyan is tested first and red in the else branch, so a pixel counts for one colour at most.
    if (is_header_cyan_pixel(r, g, b)) {
      ++count.cyan;
    } else if (is_header_red_pixel(r, g, b)) {
      ++count.red;
    }
  });
  return count;
}

std::optional<std::string_view> side_from_header_colours(const HeaderColourCount& count) {
  // Reaching the threshold is not enough; the colour must also be more than twice the other. 400
  // cyan beside 200 red decides nothing, since 400 is not more than 400. The two conditions cannot
  // both hold, so their order does not matter.
  if (count.cyan >= kHeaderColourThreshold && count.cyan > 2 * count.red) return "attacking";
  if (count.red >= kHeaderColourThreshold && count.red > 2 * count.cyan) return "defending";
  return std::nullopt;
}

std::optional<std::string> read_presentation_screen(const capture::CaptureFrame& frame,
                                                    PresentationRecordLink& link) {
  if (!ocr::ocr_engine_ready()) return std::nullopt;
  const std::optional<std::string> text = ocr::ocr_region_text(frame, kGate.x, kGate.y, kGate.w, kGate.h, 1);
  if (!text || text->empty()) {
    // This check consumes the loading-screen stamp, so the next unreadable centre goes to the
    // debug log unless a new loading screen was verified in between.
    if (loading_screen_was_verified()) {
      log::info(kTag, "center region EMPTY on verified LOADING screen (map title unread) — K02 tanı");
    } else {
      log::debug(kTag, "center region returned empty — non-presentation frame");
    }
    return std::nullopt;
  }
  // The gate and the map search use the folded text, while the menu detection and the log lines
  // get the text as it was read.
  const std::string t = ocr::fold_turkish_letters(*text);
  (void)ocr::detect_menu_screen_words(*text);
  const GateFlags gate = gate_flags(t);
  if (!gate.any()) {
    if (loading_screen_was_verified()) {
      log::info(kTag, "gate miss on verified LOADING screen (map title unread) — text='{}'", ocr::clean_excerpt(*text, 60));
    } else {
      log::debug(kTag, "gate miss (no VS/map/columns/mode) — text='{}'", ocr::clean_excerpt(*text, 60));
    }
    return std::nullopt;
  }
  log::info(kTag, "★ gate hit (vs={} map={} cols={} mode={}) — text='{}'", gate.vs, gate.map, gate.cols, gate.mode,
            ocr::clean_excerpt(*text, 60));
  write_calibration_crops_once(frame);

  // The row is searched before the side but does not gate it: a frame without a glowing row still
  // delivers side and map to the link.
  const RowGlowScan own_row = scan_and_log_rows(frame);
  std::optional<std::string_view> side = side_from_header_text(frame);
  if (!side) side = side_from_colour(frame);

  // Side in any round, map only before the first counted round.
  const bool before_first_round = link.before_first_round();
  const std::optional<std::string_view> map =
      before_first_round ? ocr::first_substring_in(t, ocr::MAP_NAMES) : std::nullopt;
  // Called on every gate hit, also when side and map are both absent, so the link has to accept
  // two empty values.
  link.side_and_map_shown(side, map, before_first_round);

  // Without an own row there is no place to crop from; side and map have been handed over by now,
  // and the empty result says just that no agent was read.
  if (!own_row.found()) return std::nullopt;
  // The name is stored as a side effect and its failure is not reported, so an unreadable name
  // does not keep the agent from being read.
  read_own_name(frame, own_row);
  return read_own_agent(frame, own_row);
}

}  // namespace orvek::screens
