/*
 * Finds the player's agent and the lock-in state by recognising fixed rectangles and testing the
 * text against word lists. For the agent, agent_in_region rejects unsuitable text step by step,
 * and the first region with an accepted name ends the search. Text gathered on the way feeds two
 * fallbacks, first ability names and then the player's own name. The lock-in and agent-select
 * readers each work from a single frame and keep nothing between calls.
 */
#include "screens/agent_readers.h"

#include <array>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "ocr/agent_marks.h"
#include "ocr/agent_names.h"
#include "ocr/agent_words.h"
#include "ocr/hud_words.h"
#include "ocr/lock_in_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/screen_regions.h"
#include "ocr/observer_strip.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "screens/kill_banner.h"

namespace orvek::screens {

namespace {

constexpr std::string_view kTag = "ocr-agent";
constexpr std::string_view kLockInTag = "ocr-agent-lockin";

struct Rect {
  double x, y, w, h;
};

std::optional<std::string> read_rect(const capture::CaptureFrame& frame, const Rect& r) {
  return ocr::ocr_region_text(frame, r.x, r.y, r.w, r.h, 1);
}

// Shared by most readers to drop text that does not come from the game screen itself. Callers
// treat such text like an unread region.
bool is_garbage(std::string_view text) { return ocr::is_overlay_text(text) || ocr::is_dev_noise_text(text); }

// The in-match regions that can name the player's agent, in reading order;
// the first two also show ability names.
struct AgentRegion {
  // The key for ocr::screen_region, whereas `label` only appears in log lines.
  std::string_view table_name;
  std::string_view label;
  bool shows_abilities;
  bool buy_menu;
};
// Order matters, because read_agent returns the first agent found and leaves the later regions
// unread.
constexpr std::array<AgentRegion, 3> kAgentRegions{{
    {"agent_ability_hud", "ability-hud", true, false},
    {"agent_buy_menu_right", "buy-menu-right", true, true},
    {"agent_bottom_left_name", "bottom-left-name", false, false},
}};

// Some of these rectangles overlap: the lock row spans 0.70 to 0.88 vertically, this strip 0.78 to
// 0.92 and the centre strip 0.85 to 0.98. One line on screen can therefore turn up in more than
// one reader.
constexpr Rect kLockInStrip{0.30, 0.78, 0.40, 0.14};
constexpr Rect kLockRow{0.35, 0.70, 0.30, 0.18};
constexpr Rect kRightInfoCard{0.70, 0.05, 0.30, 0.20};
constexpr Rect kCentreStrip{0.30, 0.85, 0.40, 0.13};
constexpr Rect kTopLeftCorner{0.00, 0.00, 0.25, 0.14};
constexpr Rect kSelectCentre{0.30, 0.55, 0.40, 0.20};

// Counts without overlap, since each search resumes after the whole match: "aa" occurs twice in
// "aaaa". `word` must not be empty, or the search position would never advance.
std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
    ++count;
  }
  return count;
}

// Expects folded text. Any listed marker is enough on its own, but the repeated marker has to
// appear at least twice before it counts.
bool shows_combat_bleed(std::string_view folded) {
  return ocr::contains_any_substring(folded, ocr::COMBAT_BLEED_MARKERS) ||
         occurrences(folded, ocr::COMBAT_BLEED_REPEATED) >= 2 ||
         ocr::contains_any_substring(folded, ocr::COMBAT_BLEED_MARKERS_TR);
}

std::string names_for_log(const std::vector<std::string_view>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", names[i]);
  }
  return out + "]";
}

// The texts gathered over the regions for the two fallbacks; a region's text
// counts once it passed the garbage and spectator tests, even when a later
// test rejects it.
struct AgentTexts {
  // Filled only from regions whose `shows_abilities` is set, while `combined` takes the text of
  // every region that gets that far.
  std::string ability;
  std::string combined;
};

// One region of read_agent: the agent it names, or nothing (and why, logged).
std::optional<std::string_view> agent_in_region(const capture::CaptureFrame& frame, const AgentRegion& region,
                                                AgentTexts& texts) {
  // Dereferenced without a check, so each `table_name` in kAgentRegions has to be known to
  // ocr::screen_region.
  const ocr::ScreenRegion r = *ocr::screen_region(region.table_name);
  const std::optional<std::string> text = ocr::ocr_region_text(frame, r.x, r.y, r.w, r.h, 1);
  if (!text) {
    log::info(kTag, "{}: ocr_region returned None", region.label);
    return std::nullopt;
  }
  if (is_garbage(*text)) {
    log::info(kTag, "{}: SKIP (overlay/garbage) text='{}'", region.label, ocr::clean_excerpt(*text, 80));
    return std::nullopt;
  }
  // The folded copy serves the word-list tests; the name matching and the log lines below keep
  // using the text as recognised.
  const std::string t = ocr::fold_turkish_letters(*text);
  if (ocr::match_spectate_words(t)) {
    log::info(kTag, "{}: SKIP spectator-strip text='{}'", region.label, ocr::clean_excerpt(*text, 80));
    return std::nullopt;
  }
  // Gathering has to wait until the spectator test is over. Otherwise the fallbacks could take the
  // agent of a watched player for the player's own.
  texts.combined += ' ';
  texts.combined += *text;
  if (region.shows_abilities) {
    texts.ability += ' ';
    texts.ability += *text;
  }
  if (ocr::contains_any_substring(t, ocr::AGENT_SELECT_CHATTER_WORDS)) {
    log::info(kTag, "{}: SKIP (agent-select chatter) text='{}'", region.label, ocr::clean_excerpt(*text, 80));
    ocr::match_picking_words(*text);
    return std::nullopt;
  }
  if (ocr::contains_any_substring(t, ocr::CHAT_MARKERS)) {
    log::info(kTag, "{}: SKIP (chat/comms — username≠agent) text='{}'", region.label, ocr::clean_excerpt(*text, 80));
    return std::nullopt;
  }
  if (shows_combat_bleed(t)) {
    log::info(kTag, "{}: SKIP (combat-report bleed — 'killed by X' is enemy agent) text='{}'", region.label,
              ocr::clean_excerpt(*text, 80));
    // The region is still rejected: the names in a combat report are not the player's agent, so
    // they must not reach the name matching below.
    mark_retro_killer(t);
    return std::nullopt;
  }
  // Two or more names leave it open which one is the player's, so none is taken. With no name or
  // one, match_agent_in_text decides.
  if (const auto names = ocr::find_agent_names_in_text(*text); names.size() >= 2) {
    log::info(kTag, "{}: SKIP (multi-agent blob {}) text='{}'", region.label, names_for_log(names),
              ocr::clean_excerpt(*text, 80));
    return std::nullopt;
  }
  const std::optional<std::string_view> agent = ocr::match_agent_in_text(*text);
  if (!agent) {
    log::info(kTag, "{}: NO MATCH text='{}'", region.label, ocr::clean_excerpt(*text, 120));
    return std::nullopt;
  }
  log::info(kTag, "{}: ✅ matched '{}' from text '{}'", region.label, *agent, ocr::clean_excerpt(*text, 120));
  return agent;
}

// The last resort, which looks for an agent next to the player's name in the joined text of the
// regions. It gives nothing when no text was gathered or the player's name is not known yet.
std::optional<std::string> agent_beside_own_name(const std::string& combined) {
  if (ocr::trim_white_space(combined).empty()) return std::nullopt;
  const std::optional<std::string> name = ocr::self_user_name();
  if (!name) return std::nullopt;
  std::optional<std::string> agent = ocr::match_agent_name(combined, *name);
  if (agent) {
    log::info(kTag, "✅ '{}' via USERNAME-anchor ('{}' beside agent in HUD blob, name unreadable)", *agent,
              ocr::clean_ocr_text(*name));
  }
  return agent;
}

}  // namespace

std::optional<std::string> read_agent(const capture::CaptureFrame& frame, std::string_view match_agent) {
  return read_agent(frame, match_agent, true);
}

std::optional<std::string> read_agent(const capture::CaptureFrame& frame, std::string_view match_agent,
                                      bool buy_menu_possible) {
  if (!ocr::ocr_engine_ready()) return std::nullopt;
  AgentTexts texts;
  for (const AgentRegion& region : kAgentRegions) {
    // With the buy menu skipped, the ability fallback has only the ability bar's text to work
    // with.
    if (region.buy_menu && !buy_menu_possible) continue;
    if (const auto agent = agent_in_region(frame, region, texts)) return std::string(*agent);
  }

  // Reached only when no region named an agent, so a name that was read outranks abilities. The
  // trimming matters because each gathered text starts with a space.
  const std::string_view ability = ocr::trim_white_space(texts.ability);
  if (!ability.empty()) {
    if (const auto agent = ocr::agent_from_ability_names(ability)) {
      log::info(kTag, "✅ '{}' via in-game ABILITY-fallback (name unreadable, e.g. gold-on-gold) text='{}'", *agent,
                ocr::clean_excerpt(ability, 80));
      return std::string(*agent);
    }
  }
  if (auto agent = agent_beside_own_name(texts.combined)) return agent;

  // A failed read is logged as an error only while the match has no agent. Once one is known, the
  // failure is expected, as the HUD need not show the name.
  if (!ocr::trim_white_space(match_agent).empty()) {
    log::info(kTag,
              "all regions failed to match an agent (beklenen: ajan zaten biliniyor — maç içi sürüklenme gözlemi, "
              "HUD'da ajan adı görünmeyebilir; D4f)");
  } else {
    log::error(kTag, "❌ all regions failed to match an agent");
  }
  return std::nullopt;
}

// False covers an engine that is not ready, an unread strip, garbage and text without a confirming
// word alike. It means "not seen in this frame", not that the agent is still open.
bool confirm_lock_in(const capture::CaptureFrame& frame) {
  if (!ocr::ocr_engine_ready()) return false;
  const std::optional<std::string> text = read_rect(frame, kLockInStrip);
  if (!text || is_garbage(*text)) return false;
  if (ocr::contains_any_substring(ocr::fold_turkish_letters(*text), ocr::LOCK_IN_CONFIRM_WORDS)) {
    log::info(kLockInTag, "✅ confirmed lock-in: '{}'", ocr::clean_excerpt(*text, 80));
    return true;
  }
  log::debug(kLockInTag, "not yet confirmed: '{}'", ocr::clean_excerpt(*text, 80));
  return false;
}

std::optional<std::string> read_lock_in_card(const capture::CaptureFrame& frame) {
  if (!ocr::ocr_engine_ready()) return std::nullopt;
  // A missing, garbage or nameless row is not final and leads on to the info card. The row is
  // tried first and wins when both would name an agent.
  if (const std::optional<std::string> row = read_rect(frame, kLockRow); row && !is_garbage(*row)) {
    if (const auto agent = ocr::match_agent_in_text(*row)) {
      log::info(kLockInTag, "✅ locked-in agent='{}' (lock-row) text='{}'", *agent, ocr::clean_excerpt(*row, 120));
      return std::string(*agent);
    }
  }
  const std::optional<std::string> card = read_rect(frame, kRightInfoCard);
  // Here garbage ends the read, because no further region is left to try.
  if (!card || is_garbage(*card)) return std::nullopt;
  if (const auto agent = ocr::match_agent_in_text(*card)) {
    log::info(kLockInTag, "✅ locked-in agent='{}' from text='{}'", *agent, ocr::clean_excerpt(*card, 120));
    return std::string(*agent);
  }
  log::info(kLockInTag, "right-info-card NO MATCH text='{}'", ocr::clean_excerpt(*card, 120));
  return std::nullopt;
}

std::optional<std::string> read_lock_in_center(const capture::CaptureFrame& frame) {
  std::optional<std::string> text = read_rect(frame, kCentreStrip);
  // Only overlay text is filtered out, so text the other readers drop as developer noise can still
  // get through here.
  if (!text || ocr::is_overlay_text(*text)) return std::nullopt;
  // Folding is used for the test alone; the caller receives the unfolded text.
  if (!ocr::holds_picking_word(ocr::fold_turkish_letters(*text))) return std::nullopt;
  return text;
}

bool confirm_agent_select(const capture::CaptureFrame& frame) {
  if (!ocr::ocr_engine_ready()) return false;
  if (const std::optional<std::string> corner = read_rect(frame, kTopLeftCorner); corner && !is_garbage(*corner)) {
    const std::string t = ocr::fold_turkish_letters(*corner);
    // Both a map name and a mode word are required. Either one alone is not enough, and the centre
    // is checked instead.
    if (ocr::contains_any_substring(t, ocr::MAP_NAMES) &&
        ocr::contains_any_substring(t, ocr::AGENT_SELECT_MODE_WORDS)) {
      log::info("ocr-state", "AGENT SELECT confirmed via top-left map+mode: '{}'",
                ocr::redact_ocr_text_for_log(*corner));
      return true;
    }
  }
  // Read only when the corner did not settle the question, so a frame confirmed by its corner
  // costs one recognition instead of two.
  const std::optional<std::string> centre = read_rect(frame, kSelectCentre);
  if (!centre || is_garbage(*centre) || !ocr::match_lock_in_words(*centre)) return false;
  log::info("ocr-state", "AGENT SELECT confirmed via center lock-in: '{}'", ocr::redact_ocr_text_for_log(*centre));
  return true;
}

}  // namespace orvek::screens
