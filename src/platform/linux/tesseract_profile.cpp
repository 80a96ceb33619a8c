#include "platform/linux/tesseract_profile.h"

#include <array>

namespace orvek::platform::linux_os {

namespace {

struct FamilyProfile {
  OcrRegionFamily family;
  OcrReadPlan plain;      // for a plain request
  OcrReadPlan binarized;  // for a binarised request
};

constexpr OcrReadPlan kAsAsked{};

constexpr OcrReadPlan plan(std::uint32_t height, OcrPreparation preparation, std::uint8_t threshold,
                           bool plain_beside, bool figures_only = false) {
  return OcrReadPlan{height, preparation, threshold, plain_beside, std::nullopt, figures_only};
}

constexpr OcrReadPlan with_layout(OcrReadPlan read_plan, OcrLayout layout) {
  read_plan.layout = layout;
  return read_plan;
}

// The requested size and preparation, read as figures.
constexpr OcrReadPlan kFiguresAsAsked = plan(0, OcrPreparation::as_requested, 0, false, true);

// One row per family. Heights are the bitmap's, resampled once from the
// crop; the figures in the comments are right readings of the drawn hard
// cases (white on grey hexagons, coloured text, icons, overlays) at 1080 and
// 1200 lines, as asked and as planned. Score, timer and health hold figures
// only and are read with the engine's figures model.
constexpr std::array kProfile{
    // Score strip, asked at x5-x6 plain, then darkest channel at 165. The
    // upscale makes 200 px digits that read slower and no better than 50 px
    // ones (a 112 px bitmap; at 96 the timer's colon between the scores was
    // lost on 1440-line frames), and the real strip's white digits (about
    // 250) sit on light-grey panels (160-200, bevels near 222) that only a
    // cut above the panels separates. A cut on the brightest channel at 228
    // keeps white, teal and red digits and drops panels, portraits and
    // chevrons; the darkest channel would erase the coloured scores. The
    // plain read stays beside it for a bright scene. 0/10 as asked.
    FamilyProfile{OcrRegionFamily::score, plan(112, OcrPreparation::brightest_channel, 228, true, true),
                  plan(112, OcrPreparation::as_requested, 0, false, true)},
    // Round timer, asked at x3 plain: the same white-on-grey panel, and red
    // decimals in the last seconds, which a darkest-channel cut erases; the
    // brightest channel at 235 keeps both. 4/10 as asked.
    FamilyProfile{OcrRegionFamily::timer, plan(128, OcrPreparation::brightest_channel, 235, true, true),
                  kFiguresAsAsked},
    // Health, asked at x3 plain, then darkest channel at the reader's
    // threshold: the plain read is kept; the binarised one cuts the
    // brightest channel at 235 instead, which keeps yellow at low health and
    // drops the panel, with the plain pixels beside it. 7/10 as asked.
    FamilyProfile{OcrRegionFamily::health, kFiguresAsAsked,
                  plan(96, OcrPreparation::brightest_channel, 235, true, true)},
    // Location line, asked at x1 and x2 plain, then x2 at 160: a performance
    // overlay in the same band (green text, frame-time graphs) turns the
    // plain reads into noise, which leaves the majority of the three short
    // of two; the darkest channel at 200 drops the overlay and keeps the
    // white callout. 0/10 as asked.
    FamilyProfile{OcrRegionFamily::callout, plan(0, OcrPreparation::darkest_channel, 200, false), kAsAsked},
    // Kill banner, asked at x1 as a block: read as asked (no plan read the
    // drawn cases better).
    FamilyProfile{OcrRegionFamily::killer, kAsAsked, kAsAsked},
    // Round banner, asked at x1 as a block. The display words are drawn
    // with a dark outline and a white-to-colour gradient over the scene:
    // read as they are, the outline doubles every stroke and the words are
    // lost (4/10), while the smaller reason line below comes through. A cut
    // on the brightest channel at 200 keeps the fill of white, red and teal
    // words and drops the outline and the scene; as a uniform block the
    // engine then still drops the big line beside the small one, so the
    // words are looked for anywhere (sparse text), which reads both. The
    // plain read stays beside it for a dark banner. 10/10, and cheaper.
    FamilyProfile{OcrRegionFamily::banner,
                  with_layout(plan(0, OcrPreparation::brightest_channel, 200, true), OcrLayout::sparse_text),
                  kAsAsked},
};

}  // namespace

OcrReadPlan tesseract_read_plan(const OcrReadRequest& request) {
  for (const FamilyProfile& row : kProfile) {
    if (row.family != request.family) continue;
    OcrReadPlan chosen = request.binarize ? row.binarized : row.plain;
    // A height of 0 in the table keeps the requested size.
    if (chosen.bitmap_height == std::uint32_t{0}) chosen.bitmap_height.reset();
    return chosen;
  }
  return kAsAsked;
}

}  // namespace orvek::platform::linux_os
