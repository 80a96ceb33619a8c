#include "platform/linux/tesseract_profile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace orvek::platform::linux_os {

namespace {

// The bitmap's height for one entry: the crop's own height when it lies
// between the bounds, so the region is handed over without any resample,
// else the nearer bound (one resample from the crop). Both 0: as asked.
// With a factor, the crop's height is first taken times the requested
// upscale and the factor (in tenths), so a reader's two sizes of one region
// stay two reads, and `high` 0 sets no upper bound. Text-sized: the crop's
// height is first taken as it is on a frame of kTextSizedLines lines. The
// game sizes its HUD text by the frame's height, so a region that is a
// fixed share of the frame holds text of one size in those lines, and the
// bitmap gets letters of one height on every screen. Text floored: the
// crop's height times the upscale, but never under the crop's height as on
// a frame of kTextSizedLines lines, so a smaller screen's letters are
// brought up to their 1080-line size and a larger screen's keep theirs.
struct Height {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint32_t upscale_tenths = 0;
  bool text_sized = false;
  bool text_floored = false;
  bool text_size_first = false;
};

constexpr std::uint32_t kTextSizedLines = 1080;

// Where the cut goes on a frame of fewer lines than kTextSizedLines. The
// game draws its small text for the frame's height, and the frame is
// rendered or scaled down from that drawing: a stroke a pixel or two wide
// at 1080 lines comes out thinner than a pixel at 720 and keeps only about
// that share (720/1080) of its rise above what it stands on, so a cut set
// on 1080-line frames drops whole strokes of it. Frames of kTextSizedLines
// or more keep the cut as it is.
enum class SmallTextCut : std::uint8_t {
  fixed,         // the cut as it is at every size
  from_black,    // the cut lowered by that share (text on a dark page)
  from_surround  // that share of the cut's rise above each pixel's surround
};

struct Entry {
  Height height;
  OcrReadPlan plan;  // everything but the height
  SmallTextCut small_text = SmallTextCut::fixed;
};

struct FamilyProfile {
  OcrRegionFamily family;
  Entry plain;      // for a plain request
  Entry binarized;  // for a binarised request
};

constexpr Entry kAsAsked{};

constexpr Entry entry(Height height, OcrPreparation preparation, std::uint8_t threshold, bool plain_beside,
                      bool figures_only = false, std::optional<OcrLayout> layout = std::nullopt,
                      std::uint8_t min_stroke = 0) {
  return Entry{height,
               OcrReadPlan{std::nullopt, preparation, threshold, plain_beside, layout, figures_only, min_stroke, {}}};
}

constexpr Height exactly(std::uint32_t height) { return Height{height, height}; }

// As exactly(), the crop of a frame of at least a third more lines than
// kTextSizedLines first shrunk to its height as on a 1080-line frame.
constexpr Height exactly_from_text_size(std::uint32_t height) {
  return Height{height, height, 0, false, false, true};
}

// The crop's own height on every frame: no resample at all.
constexpr Height kAsCut{0, std::numeric_limits<std::uint32_t>::max()};

// The same from the crop's height as on a 1080-line frame.
constexpr Height text_upscaled(std::uint32_t tenths, std::uint32_t low) { return Height{low, 0, tenths, true}; }

// The crop's height times the requested upscale and `tenths`/10, at least
// its height as on a 1080-line frame times `tenths`/10.
constexpr Height upscaled_text_floored(std::uint32_t tenths) { return Height{0, 0, tenths, false, true}; }

// The requested size and preparation, read as figures.
constexpr Entry kFiguresAsAsked = entry({}, OcrPreparation::as_requested, 0, false, true);

constexpr Entry with_characters(Entry chosen, std::string_view characters) {
  chosen.plan.characters = characters;
  return chosen;
}

constexpr Entry with_red_spread(Entry chosen, std::uint8_t spread) {
  chosen.plan.red_spread = spread;
  return chosen;
}

constexpr Entry with_display_line(Entry chosen, std::uint8_t letter_height) {
  chosen.plan.display_line_height = letter_height;
  return chosen;
}

constexpr Entry with_small_text_cut(Entry chosen, SmallTextCut cut, std::uint8_t surround_window = 0,
                                    std::uint8_t rise_at_most = 0) {
  chosen.small_text = cut;
  chosen.plan.surround_window = surround_window;
  chosen.plan.surround_rise_at_most = rise_at_most;
  return chosen;
}

constexpr std::uint32_t kWholeShare = kWholeStrokeShare;

// The share of a thin stroke's rise that a frame of this many lines keeps, in thousandths.
std::uint32_t stroke_share(std::uint32_t frame_height) {
  if (frame_height == 0 || frame_height >= kTextSizedLines) return kWholeShare;
  return (frame_height * kWholeShare + kTextSizedLines / 2) / kTextSizedLines;
}

void apply_small_text_cut(OcrReadPlan& plan, SmallTextCut cut, std::uint32_t frame_height) {
  const std::uint32_t share = stroke_share(frame_height);
  if (cut == SmallTextCut::fixed || share >= kWholeShare) return;
  if (cut == SmallTextCut::from_black) {
    plan.threshold = static_cast<std::uint8_t>((plan.threshold * share + kWholeShare / 2) / kWholeShare);
    return;
  }
  plan.stroke_share_per_mille = static_cast<std::uint16_t>(share);
}

// What the round timer can show: "1:39", and "13.89" in the last seconds.
constexpr std::string_view kTimerCharacters = "0123456789:.";

// One row per family. Heights are the bitmap's, resampled once from the
// crop; the figures in the comments are right readings of the drawn hard
// cases (white on grey hexagons, coloured text, icons, overlays) at 1080 and
// 1200 lines, as asked and as planned. Score, timer and health hold figures
// only and are read with the engine's figures model.
constexpr std::array kProfile{
    // Score strip, asked at x5-x6 plain, then darkest channel at 165. The
    // upscale makes 200 px digits that read slower and no better than 30 px
    // ones, and the real strip's white digits (about 250) sit on light-grey
    // panels (160-200, bevels near 222) that only a cut above the panels
    // separates. Every crop is brought to 80 lines, whatever the frame's
    // size: the strip's crops are 5 and 6 % of the frame's height (54 and
    // 65 px at 1080 lines), so the figures stand as tall in the bitmap on
    // every screen. Kept as cut between 80 and 112 lines, the 6 % crop of a
    // 1440- or 1600-line frame kept figures a fifth taller than at 1080 and
    // read them differently ("1:08" for "1:05", a speck between "3" and
    // "12" read as a point); resampled to
    // 112, a read cost a sixth more and a lone 0 came out as "Qo". On the
    // game's screenshots the scores are
    // white, and what spoils the read is coloured: the team bars behind the
    // scores, a streamer's yellow overlay line, a bright sky through the
    // panel. A cut on the darkest channel at 220 keeps only the white and
    // drops all of that (the brightest channel at 228 kept the bars and the
    // sky: 50 right of 74 strips on the labelled set against 59, with the
    // same plateau from 210 to 230). The plain read stays beside it for a
    // scene the cut empties. 0/10 as asked.
    //
    // Two kinds of strip still defeat that one cut. On 720p video frames
    // the blurred figures peak at 200-240, so a cut at 220 keeps only the
    // cores of their strokes ("> 1:04 2" for "2 1:04 2"): the cut follows
    // the figures down to 30 below their peak. And over a bright sky the
    // panels themselves pass 220 and the figures merge into one black field
    // (only "» <4 2" of "5 0:49 9"): there the figures are told from the
    // panel by their rise over their own surround. Real frames: score 60 of
    // 74 with the one cut, 67 so (the same from a margin of 25 to 35).
    // What else rises over its surround there (a lamp's glow under the
    // panel's end, a speck of sky) is told from the figures by their line.
    //
    // On a frame of a third more lines than 1080 or more, the crop is first
    // shrunk by area averaging to its size on a 1080-line frame and only then
    // brought to the 80 lines: the figures reach the bitmap with the stroke
    // widths and the blur of the size the cut and the engine were set on,
    // where a crop taken straight to 80 lines kept the sharper, relatively
    // thinner strokes of the larger screen. Real frames rescaled to 2560
    // columns: score 75 -> 79 of 85, timer 71 -> 73 of 80, and the "1:08"
    // both crops read for a "1:05" gone; at 3840 columns the score's 78
    // stays and its one wrong answer ("0 1:05 4" for 0-1) goes; the set
    // itself reads the same. Shrunk on 1200-line frames too, a crop read
    // "5 7:15 10" for "5 1:15 10" and the JPEG copies read two 0-0 strips
    // as 4-0 and 0-6; the same first step with the triangle filter read a
    // drawn "38" cut by the crop as a 3 or a 2 at 1440 and 2160 lines.
    FamilyProfile{OcrRegionFamily::score,
                  entry(exactly_from_text_size(80), OcrPreparation::darkest_figures, 220, true, true),
                  entry(exactly_from_text_size(80), OcrPreparation::as_requested, 0, false, true)},
    // Round timer, asked at x3 plain: the same white-on-grey panel. The
    // darkest channel at 220 keeps the white figures and drops the coloured
    // scene behind the panel (labelled set: 56 right of 69 against 50 with
    // the brightest channel at 235). The region shows the timer or the spike
    // icon and nothing else, so it is read as the timer's characters only:
    // unsure figures came out as letters ("b48" for "8:48"; 60 right of 69
    // against 59).
    //
    // Two kinds of timer the fixed cut loses. Over a bright sky or a white
    // wall the panel itself lies above 220 (its darkest channel 210-240,
    // the figures 245-255): the cut keeps the whole panel and the read is
    // noise. The cut rises to halfway between the region's typical level
    // and its lightest pixels where that is above 220, which leaves a dark
    // panel's cut where it was. And the last seconds and the time after a
    // plant count down in pure red (255, 0, 0) on a red panel: the darkest
    // channel of a red figure is 0, so the cut erased it and the plain read
    // beside it read the panel's edge as a figure ("413.89"). Pixels whose
    // red channel stands 170 or more above both others are kept as ink too:
    // the red figures stand 255 above, the panel 90-115, a pink light beam
    // across it about 90, a streamer's yellow line 20 (140 to 200 read the
    // same). Region read alone, on every labelled timer: 57 of 69 with the
    // fixed cut, 63 so. Where a light scene is wide enough to pass the raised
    // cut too, only what rises over its surround stays (see the location
    // line below): one more buy-phase "1:40" read on the copies at 1280
    // columns, none lost.
    //
    // As the strip's, the region of a frame of 1440 lines or more is first
    // shrunk to its 1080-line size: real frames rescaled to 2560 columns,
    // timer 73 -> 74 of 80, at 3840 columns 72 -> 74 (two "1:40" of the buy
    // phase read), the set the same.
    FamilyProfile{OcrRegionFamily::timer,
                  with_red_spread(with_characters(entry(exactly_from_text_size(128), OcrPreparation::darkest_raised,
                                                        220, true, true),
                                                  kTimerCharacters),
                                  170),
                  with_characters(kFiguresAsAsked, kTimerCharacters)},
    // Health, asked at x3 plain, then darkest channel at the reader's
    // threshold. On the real HUD the number stands between the armour
    // badge and a hairline frame whose slant rises right after the last
    // digit: read plain, the slant comes out as a tall "7" that outranks
    // the health digits (100 read as 7 on most real frames), and a cut
    // alone keeps its brighter stretches. So both reads cut and then drop
    // every stroke thinner than 3 px of the 96 px bitmap (the digits'
    // strokes are about 7 px, the frame's 1-2 px). The first cut is on the
    // darkest channel at 160, which keeps white and pale digits and drops
    // light coloured scenes (teal walls, skin, sky); the second, when the
    // first reads nothing, was on the brightest channel at 200, for the
    // tinted digits of low health on the red panel. No plain read beside them:
    // that is the read that finds the slant. Real frames: 6/33 at 16:9 as
    // asked, 64/70 and 65/70 over all sizes with the two cuts.
    //
    // Figures that a translucent layer dims over part of their height (a
    // video's dark box over their upper half, a broadcast overlay's shade
    // deepening towards the screen's foot) fall below the first cut there,
    // and it keeps only their undimmed halves ("wv" for 56), while the
    // brightest channel at 200 keeps the light scene around them. Under any
    // such layer the figures still stand 100 levels and more above what
    // lies right around them, so the second cut is made on that rise, from
    // 100 up (see cut_figures_on_surround_in_place): the red panel of low
    // health and a teal wall drop out with the dimmed panel, and the frame's
    // hairlines, which the rise keeps as well, go by their thinness and
    // their line. Its bitmap is 72 lines, which brings the figures near 29
    // px, the engine's best: the cut's clean bold "56" stands near 38 px at
    // 96 lines and was read "96" and "36" there. Real frames (81 health
    // numbers): 76 on the set with the brightest channel, 78 so; on the
    // copies at 1280, 1600, 2560 and 3840 columns and JPEG 70: 74, 75, 74,
    // 76, 75 -> 78, 78, 77, 78, 77, no wrong health at any. A rise of 40 read
    // one 56 as 36, one of 80 a 100 as 10 (its middle 0 under the rise).
    FamilyProfile{OcrRegionFamily::health,
                  entry(exactly(96), OcrPreparation::darkest_channel, 160, false, true, std::nullopt, 3),
                  entry(exactly(72), OcrPreparation::figures_on_surround, 100, false, true, std::nullopt, 3)},
    // Location line, asked at x1 and x2 plain, then x2 at 160: a performance
    // overlay in the same band (green text, frame-time graphs) turns the
    // plain reads into noise, which leaves the majority of the three short
    // of two; the darkest channel drops the overlay and keeps the white
    // callout. The real line is small (capitals about 11 px at 1080 lines):
    // as cut, the engine runs "A Site" together into "ASite" and loses 720p
    // lines altogether, so both plain sizes are enlarged by half again, to
    // at least 80 px, and stay two reads of two sizes. No one cut suits
    // every line: a fixed 200 eats the thin strokes of the small letters,
    // and the blurred 720p letters never reach 180; the cut sits halfway
    // between the line's background and its lightest letters instead, at
    // least 120. Real frames: 30/68 as asked, 50/68 with the region centred
    // on the line and a fixed cut at 180, 55/68 so. Over a bright sky the
    // white letters stand under thirty levels above it, where a least
    // contrast of 48 before cutting left the line unread: the halfway cut is
    // made however small the spread (65/68 against 66/68 with it), and a
    // flat corner costs no more to read (location reads over the real
    // in-round frames unchanged in time).
    //
    // The sizes are taken from the crop as it is on a 1080-line frame (80
    // and 96 px, the cut read 64 px), not from the crop in hand: from the
    // crop, both plain sizes of an 800-line frame's line met at the floor
    // of 80, so two strategies were one read twice, and its misreading won
    // the majority alone ("tower" for "B Tower", a lone "a" for "Mid Top"
    // over a bright sky). Real frames rescaled to 800 lines: three such
    // wrong places gone (one read right, two left unread); the set as it is
    // reads the same 67/68.
    //
    // Where the line runs from a dark wall into a bright sky, the wall is the
    // region's median and the halfway cut lies under the sky, which comes
    // through it whole beside the letters ("m," for "Mid Top" from every
    // strategy). So wherever the cut keeps ink too thick for a letter, a
    // pixel stays ink only where it also rises over its surround. Real
    // frames: callouts 68 -> 69 of 70 on the set, one or two more on every
    // copy (66 -> 68 at 1600 columns); the 720p lines whose region ends in a
    // light panel, which trips the same test, read as before.
    //
    // The cut read keeps its fixed cut at 160, which reads lines the two
    // plain ones misread, but behind a line over a sky or a white wall the
    // whole scene passes it and the letters are holes in a black field
    // ("dg" for "B Site"): the majority then rests on the two plain reads
    // alone, and a misread of either loses the place. Where the cut keeps
    // such a field, the rise over the surround decides there too. Taken on
    // the midway cut of the plain reads instead, the read lost a place of the
    // set and two of the copies; taken on the surround wherever the cut keeps
    // any thick ink (a panel's end beside the line), a 720p line's place at
    // 1600 and 2560 columns. Real frames: the set the same, callouts 68 -> 69
    // of 70 at 3840 columns and 67 -> 69 on the JPEG copy, no wrong place.
    FamilyProfile{OcrRegionFamily::callout,
                  entry(text_upscaled(15, 80), OcrPreparation::darkest_raised, 120, false),
                  entry(text_upscaled(10, 0), OcrPreparation::darkest_unless_field, 160, false)},
    // Spectated player's panel, asked at x3 plain: the player's name over
    // the small-capital "SWITCH PLAYER" prompt (about 10 px high at 1080
    // lines) beside a mouse icon, over any scene. Read plain, the icon and
    // the scene run into the prompt ("ne player"); a cut on the darkest
    // channel at 180 keeps the white name and prompt and drops scene and
    // icon. Read as a block, as the name and the prompt are two lines. No
    // plain read beside it: the panel is absent on every live tick, and a
    // cut that keeps nothing then costs no read at all. The enlargement
    // stays the recogniser's (x3, at most 128 lines). Real frames: 13/26
    // as asked, 25/26.
    //
    // On frames of fewer lines the prompt's strokes fade (see SmallTextCut)
    // and the cut at 180 breaks its letters ("SHITCH PLAYER", "SWİTCH Pi
    // ari" on 800-line copies of the set). Lowered as a whole it keeps a
    // bright sky behind the panel with them; taken from each pixel's
    // surround (a square of 15 bitmap pixels: wider than the strokes of the
    // name and the prompt, narrower than the panel and the sky) it follows
    // the letters down over a dark scene and stays near 180 over a light
    // one. Real frames rescaled to 1280 columns: 21/26 with the fixed cut,
    // 22/26 lowered as a whole, 24/26 so; at 1600 columns 24/26 and 25/26;
    // no spectating read on a live frame at either.
    FamilyProfile{OcrRegionFamily::spectate,
                  with_small_text_cut(
                      entry({}, OcrPreparation::darkest_channel, 180, false, false, OcrLayout::single_block),
                      SmallTextCut::from_surround, 15),
                  kAsAsked},
    // Kill banner, asked at x1 as a block. The name stands on a second,
    // larger line below the small "KILLED BY"; as one uniform block the
    // engine keeps one of the two lines and drops the other, so the words
    // are looked for anywhere (sparse text), which reads both. The banner is
    // light text on a dark panel: a cut on the brightest channel at 150
    // keeps the grey anchor words and the white name and drops the panel and
    // the scene, which makes the sparse read about a third as costly as on
    // the plain pixels. The plain read stays beside it, in the region's
    // layout, for a banner over a bright scene. 0/10 recognised as asked.
    //
    // On the real cards (header "KILLED BY" in small grey capitals, the
    // killer's name in white on a pink-grey card, a kill feed and
    // performance overlays above) the brightest channel at 150 keeps the
    // pink card itself, so the name drowns in it. The darkest channel at 200
    // keeps the grey header and the white name and drops the card, the
    // portrait and the feed's coloured rows. No plain read beside it: a
    // death tick without a card would pay for a second read of the whole
    // region. Real frames, name found under the header: 1/35 as asked,
    // 28/35.
    //
    // Where that read saw the card but no killer, the reader asks for the
    // card's rows again, enlarged and binarised. The current card's header
    // ("KILLED BY ISO") is grey capitals about 9 px high near 190 over a
    // dark band, lost at a cut of 200; the bitmap keeps the reader's
    // enlargement (no cap at the block size: the capitals need it), the
    // cut sits on the darkest channel at the reader's threshold, and the
    // words are again looked for anywhere. Real frames: 32/35 with it.
    //
    // On a screen of fewer lines the header's strokes, blurred over their
    // neighbours, stay under 200, and that first read sees no card at all
    // (the 1280-column copies: 14 of 34 killers lost). The reader then asks
    // for the whole region binarised at its cut, at no smaller than its
    // 1080-line size, where the header's capitals stand about 9 px high
    // again; the enlarged card rows keep the crop's own size times the
    // reader's enlargement, as before.
    //
    // The first read keeps the crop's own size on every frame, where other
    // regions read as cut are halved on a 2160-line one: the header's
    // strokes, a pixel or two wide at 1080 lines, lose enough of their level
    // to a box of the Lanczos-enlarged 3840-column copies that the cut at
    // 200 drops them, and the card goes unseen (eight of 34 killers lost).
    FamilyProfile{OcrRegionFamily::killer,
                  entry(kAsCut, OcrPreparation::darkest_channel, 200, false, false, OcrLayout::sparse_text),
                  entry(upscaled_text_floored(10), OcrPreparation::as_requested, 0, false, false,
                        OcrLayout::sparse_text)},
    // Round banner, asked at x1 as a block. The display words are white on
    // a red or teal panel over the scene: read as they are, the panel's edge
    // and the scene are read into them, while the smaller reason line below
    // comes through. A cut on the brightest channel keeps the light pink
    // panel of a lost round with the letters (real frames 6/8); a cut on the
    // darkest channel at 180 keeps the white words and drops the panels and
    // the scene (7/8, the miss a blurred 720p WON); as a uniform block the
    // engine then still drops the big line beside the small one, so the
    // words are looked for anywhere (sparse text), which reads both. The
    // crop keeps its size: a smaller bitmap thresholds and segments fewer
    // pixels but costs a resample, and the engine scales every word to its
    // model's height itself, so the read costs the same (about 16 ms at
    // 1080 lines, most of it the model over the wide reason line). The plain
    // read stays beside it for a dark banner. 10/10.
    //
    // Read so, the display words themselves are the engine's weak point:
    // the heavy condensed capitals (WON, LOST, ACE, BUY PHASE) come out
    // read, misread or dropped as the bitmap's height or the crop shifts by
    // a few pixels, while the reason line reads on. Cut out alone, brought
    // to 32 px letters and read as one word, the same line reads right at
    // every height from 24 to 48 px. Such a line of large letters about the
    // middle of the region stands on the labelled frames with a round
    // banner or a buy-phase title and on no other, so the word read costs
    // nothing on a live tick without one (real frames: banner 8/8 with it,
    // the blurred 720p WON among them; 7/8 without).
    FamilyProfile{OcrRegionFamily::banner,
                  with_display_line(
                      entry({}, OcrPreparation::darkest_channel, 180, true, false, OcrLayout::sparse_text), 32),
                  kAsAsked},
    // End-screen title, subtitle and the banner area, asked at x1 (title
    // again at x3) as blocks. The title's letters are about 65 px tall over
    // a dark, busy page with tab names and round rows; as a block of that
    // size the engine finds nothing in it. A cut on the brightest channel
    // at 200 keeps the off-white title and the light tab and row words,
    // brought to at most 128 px (letters near the engine's own size) and
    // read as sparse text; the plain read stays beside it. Real frames:
    // 1/9 as asked, 9/9 so, with no end screen seen on any other frame.
    FamilyProfile{OcrRegionFamily::match_end,
                  entry({64, 128}, OcrPreparation::brightest_channel, 200, true, false, OcrLayout::sparse_text),
                  kAsAsked},
    // Agent-select card, asked at x1 plain, binarised at 110 and in the
    // reader's own warm cut. The name is large pale yellow on a light
    // lavender or blue card, the role small and white above it: a cut on
    // the brightest channel at 220 keeps both and drops the card, read as
    // sparse text since the two lines differ so much in size. Real frames:
    // the card named the agent 7/8 (the warm cut alone 4/8).
    FamilyProfile{OcrRegionFamily::agent_card,
                  entry({}, OcrPreparation::brightest_channel, 220, true, false, OcrLayout::sparse_text), kAsAsked},
    // Agent-select caption in the top-left corner ("MAP - SPLIT" over
    // "COMPETITIVE"), asked at x1 as a block: white and pale blue letters
    // about 12 px high on a lavender or blue card, which the engine does not
    // find as cut. Enlarged 2.5 times and cut on the darkest channel at 150
    // (the card's darkest channel stays below it, pale letters above), read
    // as sparse text, the plain read beside it. Real frames: map 4/4 and
    // mode 1/2 on the agent-select screens that print them, 0 as asked. The
    // enlargement starts from the crop as on a 1080-line frame, so the
    // letters come out about 30 px high on every screen: from the crop in
    // hand, 1440-line captions came out 40 px high and "MAP - BIND" was lost.
    //
    // The match-results page prints its "MAP - LOTUS" in the same corner in
    // thin spaced capitals about 7 px high, which fade on frames of fewer
    // lines (see SmallTextCut): at 720 lines the cut keeps a few specks of
    // them. The bold agent-select caption still reads at the fixed cut there,
    // and a lower one thickens its letters into one another and keeps the
    // emblem behind the card's corner ("FoR. vur" for "MAP - SPLIT"). So the
    // first read keeps the fixed cut, and the readers ask a second,
    // binarised read where it left the map or the mode unnamed (the thin
    // "COMPETITIVE" under a bold map fades too): that share of the cut's
    // rise above each pixel's surround. Real frames rescaled to 1280
    // columns: map 4/14 -> 12/14, at 1600 columns 5/14 -> 12/14, and with
    // the menus' cut below, mode 1/4 -> 4/4 at both; the set unchanged.
    //
    // Just under 1080 lines that share is nearly whole, and the second read
    // was the first one again: a hand-cut capture of 1065 lines lost its
    // "MAP - ASCENT" to both, whose hairline strokes the enlargement spreads
    // to 100-150 over a page at 12 ("ABCEN'"). A pixel 80 levels over its
    // surround is ink in the second read whatever the share asks: over the
    // dark results page that is a lower cut, over the light agent-select
    // card none (its letters are cut near the share's level there, and a
    // lower cut joins the card's emblem to the "U" of "UNRATED"). Real
    // frames: map 11/14 -> 12/14 on the set and on the JPEG copy; over the
    // copies and their variants (bilinear, JPEG 50 and 85, gamma 1.25, blur,
    // a narrowed range) one to seven more maps of the results pages each, no
    // reading lost on a copy and no wrong map or mode. Capping the share at
    // 0.7 instead read three maps fewer over the variants and lost that
    // "UNRATED" at 1600 columns.
    FamilyProfile{OcrRegionFamily::screen_text,
                  entry(text_upscaled(25, 0), OcrPreparation::darkest_channel, 150, true, false, OcrLayout::sparse_text),
                  with_small_text_cut(entry(text_upscaled(25, 0), OcrPreparation::darkest_channel, 150, false, false,
                                            OcrLayout::sparse_text),
                                      SmallTextCut::from_surround, 15, 80)},
    // Menu and end-screen captions (the match panel's "UNRATED", "MAP -
    // ASCENT"), asked at x1 or x3: grey spaced capitals on a dark blurred
    // page, dimmer than the agent-select caption, so the cut sits lower
    // after the same enlargement (from the crop as on a 1080-line frame).
    // Real frames: mode and map on both panels of the set, 0 as asked; on
    // the frames rescaled to 1440 lines the play menu's mode read so, lost
    // from the crop in hand. The grey mode line ("COMPETITIVE", "UNRATED")
    // peaks at 150-160 over a page at about 60, and compression smears its
    // thin strokes' cores under that: a cut at 130 kept pieces of letters on
    // the JPEG copies, so it sits at 110, still 45 levels over the page. Real
    // frames: mode 2/4 -> 4/4 at JPEG quality 50 and 70, 3/4 -> 4/4 at 85,
    // one or two more under a gamma or a narrowed range; no other reading of
    // the set, its copies or their variants changed.
    //
    // These captions stand on dark pages, so on frames of fewer lines the
    // cut is lowered as a whole by the share their faded strokes keep (see
    // SmallTextCut): 73 at 720 lines. Real frames rescaled to 1280 and 1600
    // columns, this cut alone (from 130): mode 1/4 -> 3/4 at both (the play
    // menu's and the end screen's side panel), the set unchanged.
    //
    // No plain read beside the cut: where the cut leaves nothing, the place
    // holds no caption but a scoreboard, a portrait or the scene, which the
    // plain read turned into 250 ms of noise a place on the match-results
    // pages. Real frames, the set, its rescaled and recompressed copies and
    // their gamma, range and blur variants: the same readings without it.
    FamilyProfile{OcrRegionFamily::menu_text,
                  with_small_text_cut(entry(text_upscaled(25, 0), OcrPreparation::darkest_channel, 110, false, false,
                                            OcrLayout::sparse_text),
                                      SmallTextCut::from_black),
                  kAsAsked},
    // Side labels, asked at x1 plain in fifteen places (lines and blocks)
    // on every other tick of a first round whose side is still unknown. The
    // label is white ("ATTACKER SIDE SPAWN" on the spawn line under the
    // minimap); read plain, the busy scene of the places without it comes
    // out as lines of noise at up to 140 ms a place, about 900 ms a sweep
    // of an in-round frame. A cut on the darkest channel at 200 keeps the
    // white letters and leaves the scene as a few specks or nothing, read as
    // sparse text (as uniform lines the specks are still strung into words):
    // the same sweep costs about 140 ms. Real frames: the side named on all
    // 7 frames whose spawn line shows it, plain and cut alike, and on no
    // other frame.
    FamilyProfile{OcrRegionFamily::side_label, entry({}, OcrPreparation::darkest_channel, 200, false, false, OcrLayout::sparse_text),
                  kAsAsked},
};

// The families whose words one model reads as well as the pair. What they
// look for is printed in capitals in either client (the menus', cards',
// banners' and prompts' words, which fold to the same letters whichever
// model reads them) or reads alike in every language (agent and map names),
// and their regions are the busiest of the screen: a scoreboard, a combat
// report, a buy menu, the round banner over the scene, where nearly every
// line was read twice. Real frames, the set and its rescaled and
// recompressed copies: the same readings, and read_frame a quarter faster
// (0.97 -> 0.71 s a frame on one core). The location line, the kill card, the
// spectated player's panel, the end screen's title and the agent-select
// caption keep the pair: read with one model, a callout, a killer of the
// JPEG copy, two switch-player prompts of small recompressed frames, an
// end-screen title and a map caption of the set were lost.
bool one_model_reads(OcrRegionFamily family) {
  switch (family) {
    case OcrRegionFamily::other:
    case OcrRegionFamily::banner:
    case OcrRegionFamily::agent_card:
    case OcrRegionFamily::menu_text:
    case OcrRegionFamily::side_label:
      return true;
    case OcrRegionFamily::spectate:
    case OcrRegionFamily::killer:
    case OcrRegionFamily::score:
    case OcrRegionFamily::timer:
    case OcrRegionFamily::health:
    case OcrRegionFamily::callout:
    case OcrRegionFamily::match_end:
    case OcrRegionFamily::screen_text:
      return false;
  }
  return false;
}

OcrReadPlan planned_for(const OcrReadRequest& request) {
  for (const FamilyProfile& row : kProfile) {
    if (row.family != request.family) continue;
    const Entry& chosen = request.binarize ? row.binarized : row.plain;
    OcrReadPlan read_plan = chosen.plan;
    apply_small_text_cut(read_plan, chosen.small_text, request.frame_height);
    const Height& height = chosen.height;
    if (height.text_size_first && request.frame_height * 3 >= kTextSizedLines * 4) {
      read_plan.shrink_first_to = static_cast<std::uint32_t>(
          (static_cast<std::uint64_t>(request.crop_height) * kTextSizedLines + request.frame_height / 2) /
          request.frame_height);
    }
    if (height.upscale_tenths != 0) {
      std::uint64_t crop = request.crop_height;
      const std::uint64_t text_crop =
          request.frame_height != 0 ? (crop * kTextSizedLines + request.frame_height / 2) / request.frame_height : crop;
      if (height.text_sized) crop = text_crop;
      std::uint64_t upscaled_height = crop * std::max(request.scale, 1U) * height.upscale_tenths / 10;
      if (height.text_floored) upscaled_height = std::max(upscaled_height, text_crop * height.upscale_tenths / 10);
      const std::uint64_t high = height.high != 0 ? height.high : std::numeric_limits<std::uint32_t>::max();
      read_plan.bitmap_height =
          static_cast<std::uint32_t>(std::clamp<std::uint64_t>(upscaled_height, height.low, high));
    } else if (height.high != 0) {
      read_plan.bitmap_height = std::clamp(request.crop_height, height.low, height.high);
    }
    return read_plan;
  }
  return OcrReadPlan{};
}

}  // namespace

OcrReadPlan tesseract_read_plan(const OcrReadRequest& request) {
  OcrReadPlan read_plan = planned_for(request);
  read_plan.one_model_enough = one_model_reads(request.family);
  return read_plan;
}

}  // namespace orvek::platform::linux_os
