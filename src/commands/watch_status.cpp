/*
 * Builds the snapshot from which a loaded page catches up with a running watch, and records
 * reloads that happen during one. The values come from the watch session, the detection state and
 * the records of the watch control. Those the log line also needs are read once into locals, so
 * the reply and the log agree.
 */
#include "commands/watch_status.h"

#include <array>
#include <cstdint>

#include "core/log.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "services/telemetry_queue.h"

namespace orvek::commands {

// The result views static text, not `nav`, so it stays valid after the argument is gone. Matching
// is exact: "Reload" gives "other".
std::string_view nav_kind(std::string_view nav) noexcept {
  static constexpr std::array<std::string_view, 4> kKinds = {"key", "reload", "navigate", "back_forward"};
  for (const std::string_view kind : kKinds) {
    if (nav == kind) return kind;
  }
  return "other";
}

core::Json watch_status(const app::WatchSession& session, const WatchControl& watch,
                        const std::optional<std::string>& nav) {
  const auto& statics = detection::DetectionStatics::instance();
  const bool watching = session.watching();
  const std::uint64_t watch_gen = session.watch_gen();
  const bool confirmed = statics.match_confirmed.load();
  const std::uint32_t rounds = statics.round_count.load();
  const std::optional<PendingMatchView> pending = watch.pending_match();
  std::string last_status = watch.last_status_msg();

  core::Json status = {
      {"watching", watching},
      {"watchGen", watch_gen},
      {"matchConfirmed", confirmed},
      {"roundCount", rounds},
      {"exitPending", nullptr},
      {"lastStatusMsg", std::move(last_status)},
      {"map", detection::get_match_map()},
      {"agent", detection::get_match_agent()},
      {"side", detection::get_match_side()},
      {"mode", detection::get_match_mode()},
      {"score", detection::format_committed_score()},
  };
  // The key is already present as null, which tells the page that no match is held.
  if (pending) status["exitPending"] = {{"roundCount", pending->round_count}, {"score", pending->score}};

  // A call without `nav` just returns the status, with nothing logged or counted.
  if (nav) {
    const std::string_view kind = nav_kind(*nav);
    log::info("ui", "panel mount (nav={}) — izleme={} gen={} onay={} round={} askı={}", kind, watching, watch_gen,
              confirmed, rounds, pending.has_value());
    if (watching) {
      log::warn("ui",
                "ana pencere izleme SÜRERKEN yeniden yüklendi (nav={}) — panel watch_status ile hidrate ediliyor "
                "(K07)",
                kind);
      // Using `kind` rather than the raw `nav` keeps this to five possible codes, whatever text
      // the page sends.
      services::record_error_code("ui_reload_during_watch:" + std::string(kind));
    }
  }
  return status;
}

}  // namespace orvek::commands
