// The frames kept for a death and the AI request fired as soon as the death
// is confirmed, while the player is still spectating.

#include <string>
#include <vector>
#include <utility>

#include "coach/feedback_delivery.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "detection/banner_notes.h"
#include "detection/match_context.h"
#include "detection/mode_table.h"
#include "services/ai_call_gate.h"
#include "watch/report_rounds.h"
#include "watch/round_book.h"
#include "watch/round_stages.h"

namespace orvek::watch {

namespace {

using detection::GameState;

}  // namespace

// A zero width or height means there is no picture. death_step asks this of the tick's own frame
// when the ring is empty.
bool is_sendable(const capture::CaptureFrame& frame) { return frame.width > 0 && frame.height > 0; }

// Fills the ring that death_step picks from, only while the player is alive in a live round.
// Frames seen after the death are left out, so the kept ones still show the moments before it.
void RoundStages::keep_recent_frame(const detection::DetectionTickResult& result,
                                    const std::shared_ptr<const capture::CaptureFrame>& frame) {
  if (result.phase == GameState::LiveRound && !result.died && frame) {
    const auto& statics = detection::detection_statics();
    // The detection values are stamped on adding, since the statics will have moved on when the
    // ring is walked. Monotonic time keeps the later ages free of wall clock changes.
    frames_.push({frame, statics.live_round_ticks.load(), frame_death_state_from_byte(statics.frame_death_state.load()),
                  statics.strip_without_spectator.load(), core::monotonic_ms()});
    return;
  }
  // A new round begins: the last round's frames would only mislead.
  if (result.phase == GameState::BuyPhase && result.previous_phase == GameState::PostRound) frames_.clear();
}

void RoundStages::death_step(const detection::DetectionTickResult& result, const capture::CaptureFrame& frame) {
  if (result.phase != GameState::LiveRound || !result.died || detection::is_roundless_mode()) return;
  auto& book = round_book();
  // The live round is numbered one above result.round: with 4 there, the keys, the snapshot and
  // the handled check below use 5.
  const std::uint32_t round = result.round + 1;
  const std::uint32_t seq = detection::detection_statics().death_seq.load();

  const auto parked = coach::FeedbackSlots::instance().parked_death();
  const bool parked_matches = parked && parked->death_seq != 0 &&
                              key_matches(make_death_key(parked->death_seq, parked->round), seq, round);
  const bool in_flight = services::AiCallGate::instance().is_held();
  const DeathKey prefetch = book.last_prefetch_key.load();
  const DeathKey dispatched = book.last_dispatch_key.load();
  const std::uint32_t handled = book.last_feedback_round.load();

  // Warns only when the dispatch record is the sole ground for blocking; the other grounds are
  // ruled out first, so an ordinary repeat stays silent.
  if (key_matches(dispatched, seq, round) && !in_flight && round > handled && !parked_matches &&
      !key_matches(prefetch, seq, round)) {
    log::warn("",
              "[DEDUP][dispatch-dup-blocked] olum seq={} zaten AI'ya dispatch edildi (defter r{}) — round-numarasi kaymis "
              "(r{}) olsa da ikinci prefetch ENGELLENDI (canli-test #11 kanit B)",
              seq, key_round(dispatched), round);
  }
  // One ground is enough to stop: a held gate, a round that already has its feedback (mark 5 stops
  // round 5), a parked answer to this death, or its key in either record.
  if (in_flight || round <= handled || parked_matches || key_matches(prefetch, seq, round) ||
      key_matches(dispatched, seq, round)) {
    return;
  }
  // Only whole-screen frames of this round: a request now would go out
  // without a frame and its key would block the round-end request, which
  // may still have a frame of the game window.
  if (frames_.empty() && !is_sendable(frame)) {
    // The exchange logs once per death however many ticks come by. No key goes into the book, so
    // the death stays open for a later request.
    const DeathKey key = make_death_key(seq, round);
    if (std::exchange(frameless_death_noted_, key) != key) {
      log::info("prefetch", "ölüm (round={}) için oyun penceresi karesi yok — death-time isteği yapılmadı, round sonu "
                            "isteği gider",
                round);
    }
    return;
  }

  const std::uint64_t captured_ms = unix_now_ms();
  const std::uint64_t dispatch_id = book.next_dispatch_id();

  // The walk is a last resort, for when neither location source has text. The ring borrows raw
  // pointers, and frames_ keeps the pictures alive during the call.
  if (detection::get_death_location().empty() && detection::get_death_location_snapshot().empty() &&
      !frames_.empty()) {
    std::vector<detection::RingFrame> ring;
    const std::int64_t now = core::monotonic_ms();
    for (const auto& entry : frames_.entries()) {
      // Added at 11800 and read at 12500 gives an age of 700 ms; an entry not older than now gets
      // 0 instead of wrapping.
      ring.push_back({entry.frame.get(), entry.live_round_ticks, entry.state, entry.strip_without_spectator,
                      static_cast<std::uint64_t>(now > entry.added_ms ? now - entry.added_ms : 0)});
    }
    ports_.locate_death_by_ring_walk(ring);
  }

  coach::RoundSnapshot snapshot;
  snapshot.report_epoch = report_round_list().epoch();
  if (!frames_.empty()) {
    BestFrame best = pick_best_frame(frames_);
    snapshot.frame = std::move(best.frame);
    snapshot.frame_kind = std::move(best.kind);
  } else {
    // Reached only with an empty ring, so the check above has already shown that this frame has a
    // size.
    snapshot.frame = frame;
    snapshot.frame_kind = "unknown";
  }
  const auto& notes = detection::BannerNotes::instance();
  snapshot.score = detection::format_committed_score();
  snapshot.result = "unknown";
  snapshot.death_timing = result.labels.death_timing;
  snapshot.banner_type = "pending-death";
  snapshot.dispatch_id = dispatch_id;
  snapshot.since_ms = captured_ms;
  snapshot.round = round;
  snapshot.death_seq = seq;
  snapshot.death_snapshot_gen = static_cast<std::int32_t>(detection::MatchContextStore::instance().context_epoch.load());
  snapshot.died = true;
  // The title's recorded round must equal this one, so a title from an earlier round does not mark
  // it.
  snapshot.match_point_round = notes.match_point_title_round.load() == round;
  snapshot.half_end_round = notes.half_end_title_round.load() == round;
  snapshot.combat_report_visible = true;

  log::info("", "{}", kRuleLine);
  log::info("prefetch", "★ Firing AI call on DEATH (round={}) — AI runs during spectating", round);
  log::info("", "{}", kRuleLine);

  // Owned by this dispatch's id: a late end of an older dispatch cannot free it.
  if (!services::AiCallGate::instance().try_take(dispatch_id, static_cast<std::int64_t>(unix_now_ms()))) return;
  // Recorded only once the gate is ours: a refusal leaves the keys untouched, and a later tick can
  // try again.
  const DeathKey key = make_death_key(seq, round);
  book.last_prefetch_key.store(key);
  book.last_prefetch_dispatch.store(dispatch_id);
  book.last_dispatch_key.store(key);
  (void)ports_.spawn_round_dispatch(std::move(snapshot));
}

// Ages are filled only for a death whose context epoch equals the record's; otherwise they come
// back as constructed.
coach::LocationAges location_ages_for_round(bool died, std::uint32_t snapshot_epoch, std::string_view death_location,
                                            const detection::DeathSnapshot& record) {
  coach::LocationAges ages;
  if (!died || snapshot_epoch != record.context_epoch) return ages;
  // Keeps the casts below in range: any age under 1000 * 2^32 ms, divided by 1000, fits in 32
  // bits.
  constexpr std::uint64_t kMaxAgeMs = 1000ull << 32;
  if (!death_location.empty() && death_location == record.location && record.location_known &&
      record.location_age_ms < kMaxAgeMs) {
    ages.death_location_age_sec = static_cast<std::uint32_t>(record.location_age_ms / 1000);
  }
  const auto trimmed = core::trim_ascii(record.last_seen_location);
  if (!trimmed.empty() && record.last_seen_known && record.last_seen_age_ms < kMaxAgeMs) {
    ages.last_seen_location_age_sec = static_cast<std::uint32_t>(record.last_seen_age_ms / 1000);
    // 600999 ms is still 600 whole seconds and keeps the place name; 601000 ms gives 601, and only
    // the age is passed on.
    if (record.last_seen_age_ms <= 600'999) ages.last_seen_location = record.last_seen_location;
  }
  return ages;
}

}  // namespace orvek::watch
