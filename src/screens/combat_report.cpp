/*
 * Collects the distinct agent names from two overlapping crops of the panel, in reading order,
 * until the cap is reached. An engine that is not ready ends the call before the dump. The dump
 * shares one process-wide atomic counter across calls and has no effect on the names returned.
 */
#include "screens/combat_report.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "ocr/agent_names.h"
#include "ocr/calibration_dump.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/unicode_text.h"
#include "screens/screen_text.h"

namespace orvek::screens {
namespace {

// The panel's upper and lower halves, read in this order.
constexpr ocr::ScreenRegion kSlots[] = {
    {"combat_report_slot_1", 0.73, 0.30, 0.27, 0.30},
    {"combat_report_slot_2", 0.73, 0.55, 0.27, 0.35},
};
// Spans both slots with a margin, so one image shows what either read saw.
constexpr ocr::ScreenRegion kPanelCrop{"combat_report_panel", 0.7, 0.26, 0.3, 0.68};
constexpr ocr::ScreenRegion kFullCrop{"full_frame", 0.0, 0.0, 1.0, 1.0};

void dump_panel_crops(const capture::CaptureFrame& frame) {
  if (!ocr::region_recognizer_settings().dump_calibration) return;
  // Counted only while the dump is on. fetch_add gives the old value, so the files are numbered 0
  // to 11 and later calls write nothing.
  const std::uint32_t n = CombatReportDumps::instance().calls.fetch_add(1);
  if (n >= kCombatReportDumps) return;
  ocr::dump_score_crop(frame, kPanelCrop.x, kPanelCrop.y, kPanelCrop.w, kPanelCrop.h,
                       fmt::format("creport{}_panel", n));
  ocr::dump_score_crop(frame, kFullCrop.x, kFullCrop.y, kFullCrop.w, kFullCrop.h, fmt::format("creport{}_full", n));
  log::info("OCR-CREPORT-DUMP", "wrote combat-report panel slot {} (score_crops/)", n);
}

}  // namespace

CombatReportDumps& CombatReportDumps::instance() {
  static CombatReportDumps dumps;
  return dumps;
}

std::vector<std::string> read_combat_report(const capture::CaptureFrame& frame) {
  std::vector<std::string> agents;
  if (!ocr::ocr_engine_ready()) return agents;
  dump_panel_crops(frame);

  for (const ocr::ScreenRegion& slot : kSlots) {
    const auto text = read_game_text(frame, slot);
    if (!text) continue;
    for (const std::string_view name : ocr::find_agent_names_in_text(ocr::lower_case_full(*text))) {
      // The slots share the rows from 0.55 to 0.60 of the height, so a name there can turn up in
      // both reads.
      if (std::find(agents.begin(), agents.end(), name) != agents.end()) continue;
      agents.emplace_back(name);
      if (agents.size() == kCombatReportAgents) break;
    }
    // The inner break leaves only the name loop; this one spares the second slot's read once five
    // are found.
    if (agents.size() == kCombatReportAgents) break;
  }

  if (!agents.empty()) {
    log::info("OCR-COMBAT-TEAM", "Enemy agents from combat report: {}", ocr::format_quoted_names(agents));
  }
  return agents;
}

}  // namespace orvek::screens
