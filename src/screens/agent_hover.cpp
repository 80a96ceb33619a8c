/*
 * Runs text recognition on one fixed rectangle of the frame in up to three ways, plain, binarized
 * and warm-masked, and stops at the first text that names a single agent. Texts that pass the
 * filters but name nobody are collected, and after the loop they are searched for ability names.
 * If that also fails but a role word was collected, the gold masks are tried in table order. The
 * masks rewrite pixels in place to black and white before recognition.
 */
#include "screens/agent_hover.h"

#include "core/log.h"
#include "ocr/agent_marks.h"
#include "ocr/agent_names.h"
#include "ocr/lobby_evidence.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/text_filters.h"
#include "ocr/unicode_text.h"

namespace orvek::screens {

namespace {

constexpr std::string_view kTag = "ocr-agent-hover";

// The info card at the top right of the agent-select screen.
constexpr double kCardX = 0.70;
// The four values place the card in a 0 to 1 range: its right edge lies at 0.70 + 0.29 = 0.99 and
// its bottom edge at 0.10 + 0.18 = 0.28.
constexpr double kCardY = 0.10;
constexpr double kCardW = 0.29;
constexpr double kCardH = 0.18;
constexpr std::uint8_t kBinarizeThreshold = 110;

template <typename IsLetter>
void mask_in_place(ocr::RgbaImage& image, IsLetter is_letter) {
  // Adding 3 to the index, rather than subtracting it from the size, keeps an empty buffer from
  // wrapping around. A trailing group of fewer than four bytes is left alone.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const std::uint8_t value = is_letter(image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]) ? 0 : 255;
    image.rgba[i] = value;
    image.rgba[i + 1] = value;
    image.rgba[i + 2] = value;
    image.rgba[i + 3] = 255;
  }
}

enum class Strategy { plain, binarized, warm };

struct PrimaryStrategy {
  std::string_view name;
  Strategy kind;
};
constexpr std::array<PrimaryStrategy, 3> kPrimaryStrategies{{
    {"plain-s1", Strategy::plain},
    {"bin110-s1", Strategy::binarized},
    {"warm-s1", Strategy::warm},
}};

// Turns a failed recognition into an empty optional, so callers simply go on to the next
// preparation. Only the warm strategy asks for the error line, which is why its text speaks of the
// warm bitmap; the gold probes fail silently.
std::optional<std::string> masked_card_text(const capture::CaptureFrame& frame, std::uint32_t scale,
                                            const ocr::PixelPreparation& mask, bool log_conversion_failure) {
  auto text = ocr::ocr_prepared_region_text(frame, kCardX, kCardY, kCardW, kCardH, scale, mask);
  if (!text) {
    if (log_conversion_failure) log::error("ocr", "Warm-binarized bitmap conversion failed: {}", text.error().detail);
    return std::nullopt;
  }
  return std::move(*text);
}

std::optional<std::string> primary_text(const capture::CaptureFrame& frame, Strategy kind) {
  switch (kind) {
    case Strategy::plain:
      return ocr::ocr_region_text(frame, kCardX, kCardY, kCardW, kCardH, 1);
    case Strategy::binarized:
      return ocr::ocr_region_text_binarized(frame, kCardX, kCardY, kCardW, kCardH, 1, kBinarizeThreshold);
    case Strategy::warm:
      return masked_card_text(frame, 1, warm_transform, true);
  }
  return std::nullopt;
}

// Another player's pick notice, not the card of the player's agent.
bool is_pick_notice(std::string_view folded) {
  return folded.find("picking") != std::string_view::npos || folded.find("kilitlendi") != std::string_view::npos;
}

// Each probe is a full recognition, and the first one naming a single agent wins. A pixel of (190,
// 160, 100) passes the 180/150/50 limits, as 190 - 100 = 90, but fails the 200/170/60 ones on red.
// The result reports a role word because the caller gets here only after collecting one.
std::optional<AgentHoverRead> read_gold_probes(const capture::CaptureFrame& frame) {
  for (const GoldProbe& probe : kGoldProbes) {
    const auto mask = [&probe](ocr::RgbaImage& image) { gold_transform(image, probe); };
    const std::optional<std::string> text = masked_card_text(frame, probe.scale, mask, false);
    if (!text || is_pick_notice(ocr::fold_lower(*text))) continue;
    log::info(kTag, "· {} read='{}'", probe.name, ocr::clean_excerpt(*text, 40));
    if (const auto agent = ocr::single_agent_in_text(*text)) {
      log::info(kTag, "✅ '{}' via GOLD-PROBE {} (gold-on-gold cracked) text='{}'", *agent, probe.name,
                ocr::clean_excerpt(*text, 40));
      return AgentHoverRead{std::string(*agent), true};
    }
  }
  return std::nullopt;
}

}  // namespace

void warm_transform(ocr::RgbaImage& image) { mask_in_place(image, is_warm_letter_pixel); }

void gold_transform(ocr::RgbaImage& image, const GoldProbe& probe) {
  mask_in_place(image, [&probe](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return is_gold_letter_pixel(probe, r, g, b);
  });
}

std::optional<AgentHoverRead> read_agent_hover(const capture::CaptureFrame& frame) {
  if (!ocr::ocr_engine_ready()) return std::nullopt;
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::agent_card);

  // Texts that passed the filters without naming one agent, for the fallbacks.
  std::string collected;
  bool any_text = false;
  for (const PrimaryStrategy& strategy : kPrimaryStrategies) {
    const std::optional<std::string> text = primary_text(frame, strategy.kind);
    if (!text) continue;
    // Set before the filters, so the closing "EMPTY" line means that no strategy returned text,
    // not that the texts were rejected.
    any_text = true;
    if (ocr::is_overlay_text(*text) || ocr::is_dev_noise_text(*text)) continue;
    (void)ocr::detect_menu_screen_words(*text);
    const std::string t = ocr::fold_lower(*text);
    if (is_pick_notice(t)) continue;
    if (const auto agent = ocr::single_agent_in_text(*text)) {
      log::info(kTag, "✅ '{}' via {} text='{}'", *agent, strategy.name, ocr::clean_excerpt(*text, 40));
      if (ocr::contains_role_word(t)) ocr::capture_self_user_name(frame);
      // At this point `collected` holds only the texts of earlier strategies, since the matching
      // text returns before it would be appended.
      return AgentHoverRead{std::string(*agent), ocr::has_role_word(*text, collected)};
    }
    // The space keeps the last word of one reading from fusing with the first of the next. It also
    // makes `collected` non-empty after an empty text, hence the trimming before the ability
    // search.
    collected += ' ';
    collected += *text;
    log::info(kTag, "· {} read='{}'", strategy.name, ocr::clean_excerpt(*text, 40));
  }

  const std::string_view trimmed = ocr::trim_white_space(collected);
  if (!trimmed.empty()) {
    if (const auto agent = ocr::agent_from_ability_names(collected)) {
      log::info(kTag, "✅ '{}' via ABILITY-fallback (name unreadable, gold-on-gold) text='{}'", *agent,
                ocr::clean_excerpt(trimmed, 60));
      return AgentHoverRead{std::string(*agent), ocr::has_role_word(collected, "")};
    }
  }

  // A role without a readable name: the card is there, the letters are gold.
  if (ocr::contains_role_word(ocr::fold_lower(collected))) {
    ocr::capture_self_user_name(frame);
    if (auto read = read_gold_probes(frame)) return read;
  }

  if (!any_text) {
    log::info(kTag, "✗ ALL strategies EMPTY (region [{}, {}, {}, {}] — see [VSDIAG] mean_luma)", kCardX, kCardY,
              kCardW, kCardH);
  }
  return std::nullopt;
}

}  // namespace orvek::screens
