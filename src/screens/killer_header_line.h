#pragma once
// The killer card's header line found by its pixels and read on its own.
//
// The header ("KILLED BY", "KILLED BY SAGE" on the current card) is one
// line of small light capitals centred on a plain band across the card's
// top, with the band's plain rows above and below it. On a screen that draws
// the HUD for fewer lines its capitals are 5 to 8 px high, and a read of the
// whole card, cut for the white name, breaks them into look-alikes ("«ILL
// EGY", "KILLEC Br IC"); cut out alone, each stroke cut on its rise over
// its surround and read as one line, the same header reads whole.
//
// Everything here runs on the watch thread.

#include <cstdint>
#include <optional>

#include "capture/capture_frame.h"
#include "ocr/region_image.h"
#include "platform/ocr_backend.h"

namespace orvek::screens {

/// Rows `top` to `bottom` (exclusive) of an image.
struct RowSpan {
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;

  [[nodiscard]] std::uint32_t height() const { return bottom - top; }
  friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

/// The lone line of light text in `image` whose middle lies nearest the row
/// `expected_middle`: a run of rows in each of which at least two pixels'
/// darkest channel rises well over the row's band (the row with every light
/// run narrower than `max_rows` taken down to its surround), from
/// `min_rows` to `max_rows` tall, with rows of fewer such pixels right above
/// and below it. A run that touches the image's top or bottom edge is no
/// lone line. Nothing when no run qualifies.
[[nodiscard]] std::optional<RowSpan> lone_text_line(const ocr::RgbaImage& image, double expected_middle,
                                                    std::uint32_t min_rows, std::uint32_t max_rows);

/// A box on the card, in the pixels of one image (the frame, or a bitmap
/// the engine read).
struct CardBox {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  [[nodiscard]] double height() const { return bottom - top; }
  [[nodiscard]] double middle_x() const { return (left + right) / 2; }
  [[nodiscard]] double middle_y() const { return (top + bottom) / 2; }
};

/// Where a read of the banner region placed the card, in frame pixels: the
/// topmost header word it made out ("killed", "by", or a misread half of
/// the header), the combat report's title under the card (its first word)
/// and the title's columns across both its words.
struct CardPlace {
  std::optional<CardBox> header_word;
  std::optional<CardBox> title;
  std::optional<CardBox> title_span;
};

/// The card's header line where `place` puts it: on the header word's row,
/// else above the title, over the title's columns; found by its pixels
/// (lone_text_line) and read alone (read_lone_text_line). Nothing when
/// `place` holds neither, no lone line stands there or nothing was read.
[[nodiscard]] std::optional<platform::OcrResult> read_card_header_line(const capture::CaptureFrame& frame,
                                                                       const CardPlace& place);

/// One line of light text on a plain band, `line` in frame pixels: cut out
/// with a margin of half its height above and below, enlarged to capitals
/// near the engine's best height, each stroke cut on its rise over its own
/// surround and read as one line; the words' boxes are given in frame
/// pixels. Nothing when the engine is not ready, the line is too small,
/// nothing light stands out of it or nothing was read.
[[nodiscard]] std::optional<platform::OcrResult> read_lone_text_line(const capture::CaptureFrame& frame,
                                                                     const ocr::PixelRect& line);

}  // namespace orvek::screens
