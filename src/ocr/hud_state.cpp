/*
 * Recognises text in four fixed regions of a frame and matches it against word lists to fill one
 * HudState. The readers run in a fixed order on that shared state, and the order decides the
 * screen type: a map and a mode in the top-left corner settle agent select and skip the centre,
 * and the banner names the buy phase only while the type is still unknown. Text that is absent or
 * filtered out leaves the fields at their defaults, apart from the banner excerpt kept for logs.
 */
#include "ocr/hud_state.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/log.h"
#include "ocr/hud_words.h"
#include "ocr/lock_in_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/log_text.h"
#include "ocr/mode_line.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/side_readers.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::ocr {

namespace {

// Fractions of the frame's width and height, measured from its top-left corner: on a 1920 by 1080
// frame kTopLeft is 480 pixels wide and about 151 high.
struct StateRegion {
  double x, y, w, h;
};

constexpr StateRegion kTopLeft{0.0, 0.0, 0.25, 0.14};
constexpr StateRegion kCentre{0.3, 0.55, 0.4, 0.2};
constexpr StateRegion kTopBanner{0.25, 0.06, 0.5, 0.15};
constexpr StateRegion kBottomCentre{0.3, 0.88, 0.4, 0.08};

// These caps shorten only what is logged or kept as the banner; matching sees the whole text.
constexpr std::size_t kLogChars = 80;
constexpr std::size_t kBannerChars = 60;

// Compared with the text as read, without folding, hence both the Turkish spelling and its
// plain-letter form.
constexpr auto kLoadingWords = std::to_array<std::string_view>({"loading", "yükleniyor", "yukleniyor"});
constexpr auto kSpectatingWords = std::to_array<std::string_view>({"observing", "izleniyor", "izliyor", "spectating"});
constexpr auto kCursorHintWords = std::to_array<std::string_view>({"imleci", "toggle cursor"});

std::optional<std::string> read_region(const capture::CaptureFrame& frame, const StateRegion& region) {
  return ocr_region_text(frame, region.x, region.y, region.w, region.h, 1);
}

bool is_usable(const std::string& text) { return !is_overlay_text(text) && !is_dev_noise_text(text); }

// One or two digits on each side of a slash: "12/5" passes, "3/" and "100/5" do not. A second
// slash stays in the right-hand part and fails it there.
bool is_fraction_token(std::string_view token) {
  const std::size_t slash = token.find('/');
  if (slash == std::string_view::npos) return false;
  auto is_short_number = [](std::string_view part) {
    if (part.empty() || part.size() > 2) return false;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  return is_short_number(token.substr(0, slash)) && is_short_number(token.substr(slash + 1));
}

// The caption's own word before the map's name: "MAP - ASCENT".
constexpr std::string_view kMapCaptionWord = "map";
// A shorter token is too easily one edit from a name.
constexpr std::size_t kMinCaptionNameChars = 3;

bool is_letters(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The one map name within one edit of the token; nothing when none is, or two are.
std::optional<std::string_view> single_near_map_name(std::string_view token) {
  if (token.size() < kMinCaptionNameChars || !is_letters(token)) return std::nullopt;
  std::optional<std::string_view> found;
  for (const std::string_view map : MAP_NAMES) {
    if (!within_one_edit(token, map)) continue;
    // The loop runs on after a hit because a second candidate must cancel the first: no map is
    // better than a guessed one.
    if (found) return std::nullopt;
    found = map;
  }
  return found;
}

std::optional<std::string> map_named_in(std::string_view folded) {
  // An exact name anywhere in the text wins; the tolerant caption rule is tried only when there is
  // none.
  if (const auto map = first_substring_in(folded, MAP_NAMES)) return std::string(*map);
  if (const auto caption = map_from_caption(folded)) return std::string(*caption);
  return std::nullopt;
}

// What the corner's text names (map, mode, side label) where the state has none yet.
void read_top_left_text(const std::optional<std::string>& text, HudState& state) {
  if (!text || !is_usable(*text)) return;
  log::info("ocr-state", "top-left='{}'", redact_ocr_text_for_log(first_chars(*text, kLogChars)));
  const std::string folded = fold_turkish_letters(*text);
  // This function can run twice for one frame, and these checks let the second pass fill gaps
  // without replacing what the first pass found.
  if (!state.map) state.map = map_named_in(folded);
  if (!state.mode) state.mode = detect_game_mode(*text);
  if (!state.side) state.side = top_left_side(folded);
}

void read_top_left(const capture::CaptureFrame& frame, HudState& state) {
  // The object lives until the function returns, so both reads below happen within its scope.
  const ScopedRegionFamily family(platform::OcrRegionFamily::screen_text);
  read_top_left_text(read_region(frame, kTopLeft), state);
  // The bold agent-select caption reads at the first cut; the end screens'
  // thin one, and the thin mode line under a bold map, fade on smaller
  // frames and read only at the second.
  if (!state.map || !state.mode) {
    read_top_left_text(ocr_faint_caption_text(frame, kTopLeft.x, kTopLeft.y, kTopLeft.w, kTopLeft.h, 1), state);
  }
  // Map and mode may come from different cuts, but both are needed. One alone leaves the type
  // unknown, and the centre is then read as well.
  if (state.map && state.mode) state.type = HudScreenType::agent_select;
}

// Called only while the type is unknown, so setting the type here cannot undo the corner's
// verdict. It also means cursor_hint stays false when the corner already settled agent select.
void read_centre(const capture::CaptureFrame& frame, HudState& state) {
  const std::optional<std::string> text = read_region(frame, kCentre);
  if (!text || !is_usable(*text)) return;
  log::info("ocr-state", "center='{}'", clean_ocr_text(first_chars(*text, kLogChars)));
  state.cursor_hint = has_cursor_hint_or_fractions(*text);
  // Lock-in words outrank loading words when the text holds both.
  if (match_lock_in_words(*text)) {
    state.type = HudScreenType::agent_select;
  } else if (contains_any_substring(*text, kLoadingWords)) {
    state.type = HudScreenType::loading;
  }
}

void read_top_banner(const capture::CaptureFrame& frame, HudState& state) {
  const std::optional<std::string> text = read_region(frame, kTopBanner);
  if (!text) return;
  const bool usable = is_usable(*text);
  // The filtered banner is still reported, so a log shows what hid the buy HUD.
  state.banner = redact_ocr_text_for_log(first_chars(*text, kBannerChars));
  // A filtered banner is kept for the log only; its words must not set the buy phase.
  if (!usable) {
    *state.banner += " (süzüldü)";
    return;
  }
  if (contains_any_substring(fold_turkish_letters(*text), BUY_PHASE_WORDS)) {
    // The flag is set whatever the type is, so a state can be loading or agent_select and still
    // carry buy_words.
    state.buy_words = true;
    if (state.type == HudScreenType::unknown) state.type = HudScreenType::buy_phase;
  }
}

// Spectating is a flag beside the screen type, which this reader leaves alone.
void read_bottom_centre(const capture::CaptureFrame& frame, HudState& state) {
  const std::optional<std::string> text = read_region(frame, kBottomCentre);
  if (!text || !is_usable(*text) || !contains_any_substring(*text, kSpectatingWords)) return;
  state.spectating = true;
  log::info("ocr-state", "★ SPECTATING detected: '{}'", redact_ocr_text_for_log(first_chars(*text, kLogChars)));
}

}  // namespace

std::string_view hud_screen_type_name(HudScreenType type) {
  // Without a default, a new enumerator needs its own case here; until it has one it is reported
  // as "unknown" by the last return.
  switch (type) {
    case HudScreenType::unknown: return "unknown";
    case HudScreenType::agent_select: return "agent_select";
    case HudScreenType::loading: return "loading";
    case HudScreenType::buy_phase: return "buy_phase";
  }
  return "unknown";
}

std::optional<std::string> top_left_side(std::string_view folded) {
  // The gate is tested with blanks removed, so a label word the engine split, such as "sp awn",
  // still opens it.
  if (!contains_any_substring(strip_whitespace(folded), SIDE_LABEL_GATE_WORDS)) return std::nullopt;
  const SideWordHits hits = match_side_words(folded);
  // Once an exact word hits, the answer of single_side is final: the fragments are not tried, even
  // if it gives no side.
  if (hits.attack || hits.defence) return single_side(hits);
  return side_from_fragments(folded);
}

bool has_cursor_hint_or_fractions(std::string_view text) {
  const std::string folded = fold_turkish_letters(lower_case_full(text));
  if (contains_any_substring(folded, kCursorHintWords)) return true;
  int fractions = 0;
  for (const std::string_view token : split_white_space(folded)) {
    // The counter rises only for tokens that pass, so "5/5 100/100" counts one and gives false.
    if (is_fraction_token(token) && ++fractions >= 2) return true;
  }
  return false;
}

std::optional<std::string_view> map_from_caption(std::string_view folded) {
  const std::vector<std::string_view> tokens = alphanumeric_tokens(folded);
  // Writing the bound as i + 1 keeps an empty token list from wrapping below zero, and a lone
  // "map" has no name to test. A failed pair does not end the search: in "map map bin" the first
  // pair fails and the second gives "bind". The returned view points into MAP_NAMES, not into the
  // text.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!within_one_edit(tokens[i], kMapCaptionWord)) continue;
    if (const auto map = single_near_map_name(tokens[i + 1])) return map;
  }
  return std::nullopt;
}

HudState classify_hud_state(const capture::CaptureFrame& frame) {
  HudState state;
  // The caller cannot tell this result from a frame on which nothing was recognised.
  if (!ocr_engine_ready()) return state;
  read_top_left(frame, state);
  if (state.type == HudScreenType::unknown) read_centre(frame, state);
  read_top_banner(frame, state);
  read_bottom_centre(frame, state);
  log::info("ocr-state", "result: type={} map={} mode={} side={} spec={} buy={}", hud_screen_type_name(state.type),
            optional_for_log(state.map), optional_for_log(state.mode), optional_for_log(state.side), state.spectating,
            state.buy_words);
  return state;
}

}  // namespace orvek::ocr
