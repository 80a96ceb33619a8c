/*
 * Corrects report rows that were written before a death was attributed to their round: the pending
 * entries are taken in one go, and each is applied in an edit of its own on the shared round list.
 */
#include "watch/retro_rows.h"

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "detection/handover_queues.h"
#include "ocr/log_safe_text.h"
#include "watch/report_rounds.h"

namespace orvek::watch {

void apply_retro_death_rows() {
  const std::vector<detection::RetroReportRow> pending = detection::take_pending_report_rows();
  if (pending.empty()) return;
  auto& list = report_round_list();
  if (list.is_damaged()) return;
  for (const auto& retro : pending) {
    const bool applied = list.edit([&](std::vector<RoundFeedback>& rows) {
      // Searches from the back, so with two rows for round 5 the later one is marked.
      auto newest = std::find_if(rows.rbegin(), rows.rend(), [&](const RoundFeedback& row) {
        return row.round == retro.round;
      });
      if (newest == rows.rend()) return false;
      newest->died = true;
      // A killer already on the row is kept.
      if (newest->killer_info.empty()) newest->killer_info = retro.killer;
      return true;
    });
    if (applied) {
      log::info("report", "round {} satırı RETRO died=true killer='{}' (K06-A; kart yok)", retro.round,
                ocr::clean_ocr_text(retro.killer));
    }
  }
}

}  // namespace orvek::watch
