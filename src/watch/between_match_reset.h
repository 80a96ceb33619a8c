#pragma once
// The steps every path that ends a match (or a session) shares: dropping
// what the finished match left in the shared per-match state, the stop of a
// session whose game closed, the release of the capture resources of a
// session that ends by itself, and the telemetry flush right after a match.
//
// Each item of the reset is cleared under its own lock, one at a time, so a
// round dispatch that delivers concurrently may append a row after the list
// was emptied. The list's epoch moves on with the reset, and a row tagged
// with an older epoch is refused, so the old match never leaks into the next
// one's report.

#include <cstdint>
#include <string_view>

namespace orvek::watch {

class WatchPorts;

/// Drops the finished match's rows, queued round requests, parked answer,
/// banner hold, score-settled results and dispatch keys. `reason` is logged.
void reset_between_matches(std::string_view reason);

/// Ends a session whose game closed: one stop record ("game_closed") when it
/// was still watching, then always the match-end flush and the bridge slots
/// emptied.
void stop_watch_game_closed(std::uint32_t round_count, WatchPorts& ports);

/// Releases desktop duplication, window capture and recognition when
/// `watch_gen` is the current session; a newer session's are left alone.
void teardown_capture_if_current(std::uint64_t watch_gen, std::string_view reason, WatchPorts& ports);

/// Sends the queued telemetry with the login token on a short thread of its
/// own; signed out, nothing. A thread that cannot be started leaves the
/// events queued for the next flush. True when a flush started.
bool spawn_match_end_telemetry_flush(WatchPorts& ports);

}  // namespace orvek::watch
