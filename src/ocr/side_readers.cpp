/*
 * Recognises the candidate label regions one by one and returns the first side that a region's
 * text names without contradiction, so the table's order decides between regions that disagree.
 * Each text passes the overlay and noise filters, letter folding and the chat filter before the
 * exact words are tried, then the weaker fragments. A region that is blank, filtered or ambiguous
 * only moves the scan on to the next one.
 */
#include "ocr/side_readers.h"

#include "core/log.h"
#include "ocr/hud_words.h"
#include "ocr/lobby_evidence.h"
#include "ocr/lock_in_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::ocr {

namespace {

constexpr std::size_t kLogChars = 80;

// Equal flags mean that neither side was seen or both were; a text naming both gives true and
// true, hence nothing instead of a guess.
std::optional<std::string> side_of(bool attack, bool defence) {
  if (attack == defence) return std::nullopt;
  return std::string(attack ? kSideAttacking : kSideDefending);
}

}  // namespace

SideWordHits match_side_words(std::string_view folded) {
  // Blanks inside a misread word would hide it: "at tack" becomes "attack" here.
  const std::string compact = strip_whitespace(folded);
  return SideWordHits{
      contains_any_substring(folded, SIDE_ATTACK_WORDS) || contains_any_substring(compact, SIDE_ATTACK_COMPACT_WORDS),
      contains_any_substring(folded, SIDE_DEFENCE_WORDS) || contains_any_substring(compact, SIDE_DEFENCE_COMPACT_WORDS),
  };
}

std::optional<std::string> single_side(SideWordHits hits) { return side_of(hits.attack, hits.defence); }

std::optional<std::string> side_from_fragments(std::string_view folded) {
  return side_of(contains_any_substring(folded, SIDE_ATTACK_FRAGMENTS),
                 contains_any_substring(folded, SIDE_DEFENCE_FRAGMENTS));
}

std::optional<std::string> read_spawn_side(const capture::CaptureFrame& frame) {
  if (!ocr_engine_ready()) return std::nullopt;
  const ScopedRegionFamily family(platform::OcrRegionFamily::side_label);
  for (const ScreenRegion& region : SIDE_PROBE_REGIONS) {
    const std::optional<std::string> text = ocr_region_text(frame, region.x, region.y, region.w, region.h, 1);
    // Text dropped here never reaches the menu matcher below, so it cannot renew that time stamp;
    // a chat line still can.
    if (!text || is_overlay_text(*text) || is_dev_noise_text(*text)) continue;
    // The recogniser hands text back lower-cased already.
    const std::string folded = fold_turkish_letters(*text);
    // For the log lines only; matching uses the uncut text.
    const std::string shown = clean_ocr_text(first_chars(*text, kLogChars));
    // Only its time stamp matters here: the client menus are on screen.
    (void)detect_menu_screen_words(*text);
    if (is_chat_line(folded)) {
      log::debug("ocr-side", "{} skipped — chat/comms text", region.name);
      continue;
    }
    if (auto side = single_side(match_side_words(folded))) {
      log::info("ocr-side", "{} ✅ {} — text='{}'", region.name, *side, shown);
      return side;
    }
    // A clipped label still says "spawn"; without it a fragment is too weak.
    if (folded.find("spawn") != std::string::npos) {
      if (auto side = side_from_fragments(folded)) {
        log::info("ocr-side", "{} (fuzzy) {} — text='{}'", region.name, *side, shown);
        return side;
      }
    }
    // Blank text is neither logged nor tested for agent select.
    if (!trim_white_space(*text).empty()) {
      log::info("ocr-side", "{} no match — text='{}'", region.name, shown);
      // Only its time stamp matters here: agent select is on screen.
      (void)match_picking_words(*text);
    }
  }
  return std::nullopt;
}

}  // namespace orvek::ocr
