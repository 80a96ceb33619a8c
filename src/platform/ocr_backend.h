#pragma once
// The text-recognition engine of the operating system, as the OCR module sees
// it. A backend lists the installed recognition languages and creates engines;
// an engine recognises one prepared bitmap at a time and answers with the
// full text and its words with pixel boxes in that bitmap.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvek::platform {

/// What the engine is given: 8-bit R, G, B, A per pixel, rows packed top to
/// bottom, alpha 255 (the recogniser flattens alpha before it gets here).
struct OcrBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  [[nodiscard]] bool is_consistent() const {
    return width > 0 && height > 0 &&
           rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
};

/// A word's box in pixels of the recognised bitmap, top-left origin.
struct OcrBox {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const OcrBox&, const OcrBox&) = default;
};

struct OcrWord {
  std::string text;  // UTF-8
  OcrBox box;
};

struct OcrLine {
  std::string text;  // the line's words joined by single blanks
  std::vector<OcrWord> words;
};

struct OcrResult {
  std::string text;  // every line's text, joined by "\n"
  std::vector<OcrLine> lines;
};

/// How the engine looks for text in the bitmap. The values are the engine's
/// own page-segmentation numbers so benchmark output can be compared directly.
enum class OcrLayout : std::uint8_t {
  single_block = 6,  // one uniform block of lines
  single_line = 7,   // exactly one line (the usual HUD crop)
  single_word = 8,   // the whole bitmap is one word
  sparse_text = 11,  // words anywhere, in no particular order
};

/// The kinds of HUD text the readers ask for. An engine that reads some of
/// them better at a size or preparation of its own says so per kind.
enum class OcrRegionFamily : std::uint8_t {
  other,        // nothing known about the text
  score,        // the score strip and its boxes
  timer,        // the round timer
  health,       // the health number
  callout,      // the location line under the top-left corner
  killer,       // the kill banner with the killer's name
  banner,       // the round banner's display words
  match_end,    // the end screen's result title and the rows under it
  agent_card,   // the agent-select info card: role and the large agent name
  screen_text,  // the agent-select caption in the top-left corner (map, mode)
  menu_text,    // small captions of the menus and end screens (mode, map, date)
  spectate,     // the spectated player's panel with the switch-player prompt
  side_label,   // the places a side label may stand in (the spawn line under the minimap first)
};

/// How a reader asked for one region to be prepared, in the reader's terms.
struct OcrReadRequest {
  OcrRegionFamily family = OcrRegionFamily::other;
  std::uint32_t scale = 1;  // 0 and 1: no upscale
  bool binarize = false;
  std::uint8_t threshold = 0;     // with binarize
  std::uint32_t crop_height = 0;  // the region's pixels in the frame
  /// The frame's height in pixels; 0: unknown. The game sizes its HUD text
  /// by the frame's height, so with it a crop's text height is known.
  std::uint32_t frame_height = 0;

  friend bool operator==(const OcrReadRequest&, const OcrReadRequest&) = default;
};

/// What is done to the cut region's pixels before the engine reads them.
enum class OcrPreparation : std::uint8_t {
  as_requested,       // the reader's own choice: binarised or plain
  plain,              // the colour pixels as they are
  darkest_channel,    // text where the darkest channel reaches the threshold (white text only)
  brightest_channel,  // text where the brightest channel reaches the threshold (light text of any hue)
  stretch_contrast,   // grey levels of the region spread over the full range
  darkest_figures,    // light figures on a panel over any scene (see cut_light_figures_in_place)
  darkest_raised,     // as darkest_channel, the cut raised to that halfway level where it lies above the threshold;
                      // a light scene wide enough to pass it counts only where it rises over its surround
  figures_on_surround,  // large light figures on their rise over their own surround (see cut_figures_on_surround_in_place)
  darkest_unless_field,  // as darkest_channel; a cut that keeps a field of the scene counts only its rise over the
                         // surround (see cut_darkest_unless_field_in_place)
};

/// A stroke share of one (per mille): the cut as it is.
inline constexpr std::uint16_t kWholeStrokeShare = 1000;

/// How the engine wants a request carried out; the default does it as asked.
struct OcrReadPlan {
  /// The bitmap's height, resampled once from the crop with its aspect kept;
  /// nothing: the size the reader asked for.
  std::optional<std::uint32_t> bitmap_height;
  OcrPreparation preparation = OcrPreparation::as_requested;
  std::uint8_t threshold = 0;  // for the two channel thresholds
  /// A prepared read that finds no text is followed by a read of the plain
  /// pixels at the same size, for text whose colour the preparation erases.
  bool plain_beside = false;
  /// How the engine looks for text in the prepared bitmap; nothing: as the
  /// region's height says. The plain read beside it keeps the region's.
  std::optional<OcrLayout> layout = std::nullopt;
  /// The text is figures and signs only (scores, the timer, health): an
  /// engine may read it with a model of its own, whatever its language.
  bool figures_only = false;
  /// After a channel threshold, ink strokes narrower than this many bitmap
  /// pixels are removed: hairline frames and slants drawn beside bold
  /// figures come out of a cut as strokes the engine reads for a digit
  /// ("/" as 7). 0 and 1: everything the cut kept is read.
  std::uint8_t min_stroke = 0;
  /// The only characters the region can show; empty: any. An engine may
  /// read nothing else there, so a glyph it is unsure of comes out as the
  /// nearest of them rather than as a letter or a sign.
  std::string_view characters = {};
  /// With a cut on the darkest channel, pixels whose red channel exceeds
  /// both others by at least this much are ink as well: pure red text (the
  /// countdown's last seconds) has a dark darkest channel, so the cut alone
  /// erases it, while its paler red panel, a pink glare or a yellow overlay
  /// line stand far less above their other channels. 0: the cut alone.
  std::uint8_t red_spread = 0;
  /// After a channel threshold, the line of large letters set about the
  /// middle of the bitmap (a banner's display words over its smaller
  /// lines) is read once more by itself as one word, its letters brought to
  /// this height, and put first in the result when the whole read did not
  /// give the same word. 0: no such read.
  std::uint8_t display_line_height = 0;
  /// With a cut on the darkest channel, for text drawn smaller than the
  /// cut was set for: a pixel is ink where it rises this share (in
  /// thousandths) of the cut's rise above its surround, the level a grey
  /// opening with a square of `surround_window` bitmap pixels leaves there
  /// (see binarize_thin_strokes_in_place). 1000 and above: the cut as it is.
  std::uint16_t stroke_share_per_mille = kWholeStrokeShare;
  std::uint8_t surround_window = 0;
  /// With that share, a pixel is ink wherever it rises this much above its
  /// surround, whatever the share asks; 0: the share alone.
  std::uint8_t surround_rise_at_most = 0;
  /// Before the resample to `bitmap_height`, the crop is shrunk by area
  /// averaging to this many lines, its width in proportion; 0, or no fewer
  /// lines than the crop: no such step.
  std::uint32_t shrink_first_to = 0;

  /// The region's words are capitals and names that read alike, once
  /// folded, in the client languages an engine pairs models for: such an
  /// engine may read it with one of them alone.
  bool one_model_enough = false;

  friend bool operator==(const OcrReadPlan&, const OcrReadPlan&) = default;
};

/// One recognition engine with a fixed language. Shared by reference count:
/// whoever holds a handle may recognise with it.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  OcrEngine() = default;
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  /// The engine's language as a BCP-47 tag ("en-US", "tr"). Any thread.
  /// Errors: "ocr_language_unreadable".
  [[nodiscard]] virtual Result<std::string> recognizer_language() const = 0;

  /// Recognises `bitmap` on the calling thread and blocks until done. Safe to
  /// call from several threads; calls on one engine run one at a time.
  /// Errors: "ocr_start_failed" (the bitmap was refused before recognition
  /// began), "ocr_failed" (recognition itself failed).
  [[nodiscard]] virtual Result<OcrResult> recognize(const OcrBitmap& bitmap, OcrLayout layout) = 0;

  /// Recognises a bitmap prepared by `plan` (see plan_read); the same as
  /// recognize for engines that read every plan alike. Same threads and
  /// errors as recognize.
  [[nodiscard]] virtual Result<OcrResult> recognize_planned(const OcrBitmap& bitmap, OcrLayout layout,
                                                            const OcrReadPlan& plan) {
    (void)plan;
    return recognize(bitmap, layout);
  }

  /// The tallest bitmap worth handing over for a one-line read, in pixels;
  /// nothing when the engine reads best at the size the readers ask for.
  /// The recogniser then resamples an enlarged line region once from its
  /// crop to at most this height instead. Any thread.
  [[nodiscard]] virtual std::optional<std::uint32_t> best_line_height() const { return std::nullopt; }

  /// The largest enlargement worth making of a block region (several lines
  /// or one big title), as a factor of its crop; nothing when the engine
  /// reads blocks best at the size the readers ask for. The recogniser then
  /// resamples an enlarged block region once from its crop to at most this
  /// factor instead. Any thread.
  [[nodiscard]] virtual std::optional<double> best_block_upscale() const { return std::nullopt; }

  /// How this engine reads a request best. The recogniser applies the plan
  /// to the cut region and hands over the result; requests the engine reads
  /// well as asked come back as the default plan. Any thread.
  [[nodiscard]] virtual OcrReadPlan plan_read(const OcrReadRequest& request) const {
    (void)request;
    return {};
  }

  /// Whether a bitmap read with one layout and plan always gives the same
  /// result, whatever was read before; the recogniser then keeps results and
  /// answers a region whose pixels did not change without reading it again.
  /// Any thread.
  [[nodiscard]] virtual bool answers_are_repeatable() const { return false; }
};

/// Creates engines. Any thread; every call stands alone.
class OcrBackend {
 public:
  virtual ~OcrBackend() = default;
  OcrBackend() = default;
  OcrBackend(const OcrBackend&) = delete;
  OcrBackend& operator=(const OcrBackend&) = delete;

  /// BCP-47 tags of the installed recognition languages, in a stable order.
  /// Errors: "ocr_languages_unreadable".
  [[nodiscard]] virtual Result<std::vector<std::string>> available_languages() = 0;

  /// An engine for `bcp47_tag` ("en-US", "en", "tr-TR"); the match is made on
  /// the primary language subtag. Errors: "ocr_language_unavailable" (no
  /// installed data for it), "ocr_init_failed".
  [[nodiscard]] virtual Result<std::shared_ptr<OcrEngine>> create_for_language(std::string_view bcp47_tag) = 0;

  /// An engine for the first of the user's profile languages that is
  /// installed. Errors: "ocr_language_unavailable", "ocr_init_failed".
  [[nodiscard]] virtual Result<std::shared_ptr<OcrEngine>> create_for_user_profile() = 0;
};

}  // namespace orvek::platform
