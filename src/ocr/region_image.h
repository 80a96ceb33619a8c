#pragma once
// The pixel work of the region recogniser: cut a rectangle out of a frame,
// resample it with a triangle filter, binarise it. Images here are 8-bit
// RGBA with packed rows, like the captured frame.

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/capture_frame.h"

namespace orvek::ocr {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  [[nodiscard]] bool is_consistent() const {
    return rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
};

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

/// Copies `rect` out of `frame`; the caller keeps `rect` inside the frame.
[[nodiscard]] RgbaImage crop_frame(const capture::CaptureFrame& frame, const PixelRect& rect);

/// Resamples to width x height with a triangle filter: bilinear when
/// enlarging, averaging over the covered source pixels when shrinking.
/// An empty source or target gives an empty image.
[[nodiscard]] RgbaImage resize_triangle(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

/// Shrinks to width x height by area averaging: each pixel is the mean of
/// the source area it covers, the pixels cut by its edges weighted by the
/// share inside it. A target side larger than the source's keeps the
/// source's; a target no smaller on both sides returns the image as it is.
[[nodiscard]] RgbaImage shrink_area(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

/// Shrinks by the whole `factor` with a box filter: each pixel is the mean
/// of a factor x factor block of the source (the blocks at the right and
/// bottom edges cut by the image's own edge). A stroke `factor` pixels wide
/// comes out one pixel wide at its full contrast, where a wider filter would
/// spread it over its neighbours. A factor below 2 returns the image as it is.
[[nodiscard]] RgbaImage reduce_box(const RgbaImage& source, std::uint32_t factor);

/// Light text comes out black on white: a pixel whose darkest channel is
/// below `threshold` turns white, every other pixel black; alpha becomes 255.
/// With a `red_spread`, a pixel whose red channel exceeds both others by at
/// least that much is black too (pure red text).
void binarize_in_place(RgbaImage& image, std::uint8_t threshold, std::uint8_t red_spread = 0);

/// The same for light text of any hue (yellow, red): a pixel whose brightest
/// channel is below `threshold` turns white, every other pixel black.
void binarize_brightest_in_place(RgbaImage& image, std::uint8_t threshold);

/// On a threshold cut (black ink on white): removes every ink stroke that a
/// square of `min_stroke` pixels does not fit in, and keeps the rest as it
/// was (a morphological opening). Bold glyphs keep their shape; hairlines
/// and specks go. Values below 2 change nothing.
void drop_thin_strokes_in_place(RgbaImage& image, std::uint32_t min_stroke);

/// On a threshold cut (black ink on white): the share of the pixels that
/// are ink a square of `square` pixels fits in, i.e. ink wider than any
/// glyph stroke of that size: a panel or scenery the cut kept.
[[nodiscard]] double thick_ink_share(const RgbaImage& image, std::uint32_t square);

/// On a threshold cut (black ink on white): turns white every stroke that
/// touches the image's edge (eight-connected). Text set inside a region
/// keeps clear of its edges; what runs into them is the scene or a panel's
/// border cut by the crop.
void clear_edge_ink_in_place(RgbaImage& image);

/// On a threshold cut (black ink on white) of one line of figures: the blobs
/// at least three tenths of the image's height tall are the figures; a blob
/// that reaches more than a tenth of the height below their median baseline
/// turns white, and so does one less than half their median height that
/// lies farther than that height from every figure (a colon's dots stay).
/// Fewer than two figures change nothing.
void keep_figure_line_in_place(RgbaImage& image);

/// On a threshold cut (black ink on white) of a banner: the box of its
/// display line, the one line of large letters set about the middle of the
/// region (a round banner's WON or LOST over its small reason line). Its
/// letters are blobs three to seven tenths of the image's height tall, none
/// wider than 1.3 times its height, none touching the top or bottom edge,
/// sharing a top and a bottom and standing less than 0.8 of their height
/// apart; at least two of them, the line's centre within a sixth of the
/// image's width of the middle. Nothing when no such line stands there.
[[nodiscard]] std::optional<PixelRect> find_display_line(const RgbaImage& image);

/// The display line `box` of a threshold cut, cut out and brought to
/// `letter_height` (cut again black on white after resampling), with a white
/// margin of a third of that height all round: a word as the engine reads
/// one best. `scale` and the margin map its pixels back onto the cut.
struct DisplayLineImage {
  RgbaImage image;
  double scale = 1.0;       // word-image pixels per pixel of the cut
  std::uint32_t margin = 0;  // white pixels added on each side
};
[[nodiscard]] DisplayLineImage display_line_image(const RgbaImage& image, const PixelRect& box,
                                                  std::uint32_t letter_height);

/// The darkest-channel cut for light text of unknown brightness: halfway
/// between the region's typical level (its median) and the level its
/// lightest hundredth of pixels reach, never below `floor`. Nothing when the
/// two lie less than `min_contrast` apart: no light text stands out there.
[[nodiscard]] std::optional<std::uint8_t> darkest_midway_threshold(const RgbaImage& image, std::uint8_t floor,
                                                                   std::uint8_t min_contrast);

/// Light text of unknown brightness cut black on white on its darkest
/// channel at darkest_midway_threshold (never below `floor`), with the pure
/// red pixels of `red_spread` as in binarize_in_place. Where that cut keeps
/// thick ink (see thick_ink_share), a light scene behind the text came
/// through it: a bright sky over part of a region whose median is a dark
/// wall. Then a pixel is ink only where it also stands 10 levels above its
/// surround (see binarize_local_contrast_in_place, with a square of a fifth
/// of the height), or is pure red; as in cut_on_surround_in_place, strokes
/// thinner than 3 pixels are dropped and those that run into the image's
/// edge cleared.
void cut_darkest_raised_in_place(RgbaImage& image, std::uint8_t floor, std::uint8_t red_spread = 0);

/// Light text cut on the darkest channel at `threshold`, as binarize_in_place
/// does, unless the cut turns a field of the scene into ink: where thick ink
/// (see thick_ink_share) covers 7 % of the image or more, the scene behind
/// the text passed the cut whole and the text is only holes in it. Then a
/// pixel is ink only where it also stands 10 levels above its surround, as
/// in cut_darkest_raised_in_place. A thinner thick part (a panel's end beside
/// the text) leaves the plain cut as it is: the surround breaks blurred
/// letters that the plain cut keeps whole.
void cut_darkest_unless_field_in_place(RgbaImage& image, std::uint8_t threshold);

/// Light figures over a scene as light as their panel (a bright sky behind
/// the HUD): a pixel turns black when its darkest channel reaches `floor`
/// and stands at least `min_rise` above its surround, white otherwise. The
/// surround is the level left by a grey opening with a square of `window`
/// pixels, which flattens every light stroke narrower than the square and
/// keeps every light area wider than it, so a panel, the sky or a wall drops
/// out whatever its brightness while figure strokes stay. With a
/// `red_spread`, pure red pixels are black too, as in binarize_in_place.
void binarize_local_contrast_in_place(RgbaImage& image, std::uint32_t window, std::uint8_t min_rise,
                                      std::uint8_t floor, std::uint8_t red_spread = 0);

/// Light figures on a HUD panel over any scene, cut black on white. First
/// on the darkest channel at `threshold`, lowered to 30 levels below what
/// the image's lightest half percent reach when that is lower (blurred or
/// compressed figures that never reach white), but not below 150. When that
/// cut keeps ink wider than a fifth of the image's height, the panel or the
/// scene behind it survived it (a bright sky): the image is cut instead on
/// the figures' rise over their own surround (10 levels at least, from 180
/// up), with the strokes thinner than 3 pixels dropped, those that run
/// into the image's edge cleared and only the figure line kept (see
/// keep_figure_line_in_place).
void cut_light_figures_in_place(RgbaImage& image, std::uint8_t threshold);

/// Every pixel's darkest channel (`level`, row by row) and what a grey
/// opening along its row with a window of `window` pixels leaves of it
/// there (`band`): the level a row's strokes, thinner than the window,
/// stand on.
struct DarkestAndRowBand {
  std::vector<std::uint8_t> level;
  std::vector<std::uint8_t> band;
};
DarkestAndRowBand darkest_and_row_band(const RgbaImage& image, std::uint32_t window);

/// On a threshold cut (black ink on white): turns white every blob that a
/// square of `square` pixels fits nowhere in, and keeps the others whole.
/// Unlike an opening with that square, a bold glyph keeps its shape to the
/// last pixel; a line that is thin all along (a hairline frame thickened by
/// blur or compression) goes. Values below 2 change nothing.
void keep_cored_blobs_in_place(RgbaImage& image, std::uint32_t square);

/// Large light figures (the health number) cut black on white on their rise
/// over their own surround: a pixel is ink where its darkest channel reaches
/// `floor`, or its brightest channel 200 (tinted figures), and stands 60
/// levels above what a square of a fifth of the image's height leaves of
/// that channel around it (see binarize_local_contrast_in_place), so figures
/// that a translucent layer dims over part of their height keep their whole
/// shape. Strokes thinner than 3 pixels are dropped, then every blob without
/// a core a twentieth of the height wide (the frame's hairlines and slant),
/// what runs into the image's edge, and what stands off the figures' line
/// (see keep_figure_line_in_place). Where two of the figures left stand
/// farther apart than half a figure's height, one was lost between them:
/// the whole image turns white.
void cut_figures_on_surround_in_place(RgbaImage& image, std::uint8_t floor);

/// Light text over a scene as light as the panel or line it stands on, cut
/// black on white on its rise over its own surround (10 levels at least,
/// from 180 up; see binarize_local_contrast_in_place) with a square of
/// `window` pixels, which must be wider than a stroke and narrower than the
/// light areas around the text. Strokes thinner than 3 pixels are dropped,
/// and those that run into the image's edge cleared.
void cut_on_surround_in_place(RgbaImage& image, std::uint32_t window);

/// The darkest-channel cut at `threshold` for small text on a frame of
/// fewer lines than the cut was set for: a pixel turns black when its
/// darkest channel reaches `share` (0..1) of the cut's rise above its
/// surround, and never needs more than the cut itself. The surround is the
/// level left by a grey opening with a square of `window` pixels, as in
/// binarize_local_contrast_in_place: the panel, page or scene the text
/// stands on, whatever its own level. A share of 1 or more is the plain cut.
/// Where `rise_at_most` is not 0, a pixel that rises that much above its
/// surround turns black at any share below 1.
void binarize_thin_strokes_in_place(RgbaImage& image, std::uint8_t threshold, double share, std::uint32_t window,
                                    std::uint8_t rise_at_most = 0);

/// Grey levels (the brightest channel) spread over 0..255, inverted so that
/// light text comes out dark on light; a region of one level turns white.
void stretch_contrast_in_place(RgbaImage& image);

}  // namespace orvek::ocr
