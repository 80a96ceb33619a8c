#pragma once
// What the match-end, game-closed, end-match and exit-queue tests share: a
// running watch of generation 1 over the scripted ports, a match of report
// rows with its id, and every record those paths reach reset around each test.

#include <string>

#include "detection/match_context.h"
#include "ocr/lobby_evidence.h"
#include "round_fakes.h"
#include "screens/round_banner.h"
#include "watch/finalize_match.h"
#include "watch/suspended_match.h"
#include "watch_rig.h"

namespace orvek::watch::testing {

class GameEndRig : public WatchRigTest {
 protected:
  GameEndRig() {
    reset_game_end_world();
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
  }
  ~GameEndRig() override { reset_game_end_world(); }

  static void reset_game_end_world() {
    reset_round_world();
    suspended_match_slot().reset_for_test();
    VictoryScreenClaim::instance().reset_for_test();
    screens::BannerFlags::instance().reset_for_test();
    ocr::clear_lobby_sightings();
    services::telemetry_user().reset_for_test();
  }

  /// `n` report rows, rounds 1..n, the last one scored `last_score`; the match id "m-1".
  static void match_of(std::size_t n, const std::string& last_score, bool confirmed = true) {
    for (std::size_t i = 1; i <= n; ++i) {
      report_round_list().push_round_record(
          new_report_round(static_cast<std::uint32_t>(i), i == n ? last_score : "?-?", 1));
    }
    MatchReportState::instance().set_match_id("m-1");
    detection::detection_statics().match_confirmed.store(confirmed);
  }

  static void set_mode(std::string mode) {
    (void)detection::write_match_context([&](detection::MatchContext& c) { c.mode = std::move(mode); });
  }

  [[nodiscard]] std::vector<core::Json> statuses() const {
    std::vector<core::Json> out;
    for (const auto& e : app.events_named("status-update")) out.push_back(e.payload);
    return out;
  }
};

}  // namespace orvek::watch::testing
