/*
 * Runs the AI call for one round on a thread of its own, from the snapshot to a delivered card, a
 * parked answer or a failure note. spawn_round_dispatch gathers token and context, notes the call
 * as in flight and starts dispatch_thread_main, which wraps run_round_dispatch and afterwards
 * settles the marks and frees the call gate. DispatchMarks is the state shared with other threads:
 * a call claimed there while it runs has its result discarded. DispatchThreadStarter owns the
 * threads, so they can be stopped and joined.
 */
#include "coach/round_dispatch.h"

#include <array>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "coach/failure_classification.h"
#include "coach/login_expiry.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/program_exit.h"
#include "core/text.h"
#include "core/thread.h"
#include "detection/banner_notes.h"
#include "detection/game_state.h"
#include "detection/match_end_rules.h"
#include "detection/round_history.h"
#include "detection/round_ledger.h"
#include "detection/round_stage_state.h"
#include "detection/score_latches.h"
#include "detection/score_policy.h"
#include "ocr/log_safe_text.h"
#include "ocr/unicode_text.h"
#include "services/ai_call_gate.h"
#include "services/switches.h"
#include "services/telemetry_queue.h"

namespace orvek::coach {

namespace {

constexpr std::size_t kPatternLogBytes = 200;
constexpr std::size_t kRawTextLogChars = 80;
// Applies to width and height separately; a frame below it on either side is not sent.
constexpr std::uint32_t kMinFrameSide = 100;
constexpr std::int64_t kScoreRecentMs = 90'000;
// Used together with the gap limit below: enough looks, with no long hole between them, make an
// unseen spike count as not planted.
constexpr std::uint32_t kSpikeWatchMinScans = 12;
constexpr std::uint64_t kSpikeWatchMaxGapMs = 2'500;

std::string tag(std::string_view kind, std::uint64_t id) { return fmt::format("{}:{}", kind, id); }

// Screen text, and the AI's answers that repeat it (the killer's name among
// it), reach the log in their cleaned form only.
std::string clean(std::string_view text) { return ocr::clean_ocr_text(text); }

std::string list_text(const std::vector<std::string>& items) { return core::dump_json(core::Json(items)); }

// At most `count` characters, for the raw texts of a rejected answer.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    const std::size_t length = core::utf8_sequence_length(text.substr(at));
    // A length of 0 still has to move on by a byte; otherwise the remaining counts would be spent
    // on the same spot and the text cut too early.
    at += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, at));
}

void both_logs(DispatchPorts& ports, std::string_view log_tag, const std::string& message) {
  log::info(log_tag, "{}", message);
  ports.write_debug_log_line(log::tagged(log_tag, message));
}

// Empty fields of the job's own copy take what the screen readers found.
void fill_context_from_screen(UiMatchContext& context) {
  const auto fill = [](std::string& field, std::string reading, const char* what) {
    // A value the job already has wins over the screen, and an empty reading changes nothing.
    if (!field.empty() || reading.empty()) return;
    log::info("match-ctx", "Filling {} from OCR: {}", what, clean(reading));
    field = std::move(reading);
  };
  fill(context.map, detection::get_match_map(), "map");
  fill(context.mode, detection::get_match_mode(), "mode");
  fill(context.side, detection::get_match_side(), "side");
  fill(context.agent, detection::get_match_agent(), "agent");
}

std::string economy_type(const RoundSnapshot& snapshot, std::string_view mode) {
  const auto score = detection::parse_score_pair_text(snapshot.score);
  const auto committed_at = detection::ScoreLatchState::instance().committed_at.read();
  // With no committed score the pair counts as recent. Otherwise the limit is inclusive: an age of
  // 90'000 ms passes and 90'001 does not.
  const bool score_recent = !committed_at || core::monotonic_ms() - *committed_at <= kScoreRecentMs;
  return detection::economy_label_for_round(detection::get_match_context_text_c(), mode, snapshot.round, score.valid,
                                            score.sum, score_recent, detection::mode_title_seen_recently());
}

std::string player_route() {
  const auto route = detection::get_match_context_text_list();
  // A single place is no route, so one step gives the same empty text as none.
  if (route.size() < 2) return {};
  std::string joined;
  for (const auto& step : route) {
    if (!joined.empty()) joined += " → ";
    joined += step;
  }
  return joined;
}

bool has_timer_evidence_for_current_death() {
  // The stored death number must match the current one, or a timer read at an earlier death would
  // pass as evidence for this one.
  const auto& stage = detection::round_stage_state();
  return stage.live_timer_at_death.load() != 0 &&
         stage.death_seq_at_death.load() == detection::detection_statics().death_seq.load();
}

// Planted when the banner said so; not planted when the spike watch looked
// often and evenly enough, or (with the switch) when the round timer was
// read at this death; otherwise not known.
std::optional<bool> spike_planted(bool timer_evidence_counts) {
  auto& banners = detection::BannerNotes::instance();
  if (banners.spike_planted.load()) return true;
  // Twelve scans with a longest gap of 2'500 ms give false. Eleven scans, or a gap of 2'501 ms,
  // leave the question to the timer evidence.
  if (banners.banner_probe_count.load() >= kSpikeWatchMinScans &&
      banners.banner_probe_max_gap_ms.load() <= kSpikeWatchMaxGapMs) {
    return false;
  }
  if (timer_evidence_counts && has_timer_evidence_for_current_death()) return false;
  return std::nullopt;
}

// Mixes two sources: the snapshot's values were fixed before the thread started, while the
// detection getters and stage atomics are read now. Something that must belong to the snapshot's
// round should come from the snapshot.
VisionRoundFacts assemble_facts(const DispatchJob& job, const std::string& killer, const std::string& location,
                                const LocationAges& ages) {
  const RoundSnapshot& snap = job.snapshot;
  const auto& stage = detection::round_stage_state();
  VisionRoundFacts facts;
  facts.score = snap.score;
  facts.result = snap.result;
  facts.death_timing = snap.death_timing;
  facts.banner_type = snap.banner_type;
  facts.killer_info = killer;
  facts.death_location = location;
  facts.death_angle = detection::get_match_context_text_a();
  // The second source is asked only when the first has no angle.
  if (facts.death_angle.empty()) facts.death_angle = detection::get_death_context_text();
  facts.context_text_b = detection::get_match_context_text_b();
  facts.economy_type = economy_type(snap, job.context.mode);
  facts.player_route = player_route();
  facts.last_seen_location = ages.last_seen_location;
  facts.last_seen_location_age_sec = ages.last_seen_location_age_sec;
  facts.death_location_age_sec = ages.death_location_age_sec;
  // Without a death these fields keep their defaults, so a survived round carries no death number,
  // frame kind or combat figures.
  if (snap.died) {
    facts.death_seq = snap.death_seq;
    facts.frame_kind = snap.frame_kind;
    facts.match_point_round = snap.match_point_round;
    facts.half_end_round = snap.half_end_round;
    if (services::sw::combat_facts()) {
      // Looked up by the snapshot's own death number, so a newer death's figures are not asked for
      // here.
      if (const auto pair = detection::get_pending_vision_pair(snap.death_seq)) {
        facts.combat_facts = VisionCombatFacts{pair->damage_dealt, pair->kill, pair->assist};
      }
    }
  }
  facts.round = snap.round;
  facts.died = snap.died;
  facts.combat_report_visible = snap.combat_report_visible;
  facts.score_changed = snap.score_changed;
  facts.hp_sample_age = stage.hp_sample_age_at_death.load();
  facts.round_timer_at_death = stage.timer_at_death.load();
  facts.ult_ready = stage.ult_ready_at_death.load();
  facts.spike_planted = spike_planted(services::sw::spike_timer_evidence());
  // A health never read this round stays unknown (not sent), never 0.
  const std::int32_t health = stage.hp_at_death.load();
  // The field holds a byte: 300 becomes 255, and 0 or a negative reading becomes 0, the mark for
  // unknown.
  facts.health_at_death = health > 0 ? static_cast<std::uint8_t>(std::min(health, 255)) : 0;
  return facts;
}

const char* spike_text(std::optional<bool> spike) { return spike ? (*spike ? "true" : "false") : "unknown"; }

// Joins up to three parts with newlines: the job's pattern text, the round history and a note
// about the watched teammate. The log line is cut to 200 bytes; the returned text is whole.
std::string pattern_text(const DispatchJob& job) {
  std::string merged;
  const auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!merged.empty()) merged += '\n';
    merged += part;
  };
  add(job.pattern_context);
  add(detection::render_round_history_text());
  const std::string ally = detection::get_match_context_text_d();
  if (!ally.empty()) {
    // The note tells the AI that minimap, ult and HP readings after the death belong to the
    // teammate being watched, not to the player.
    add("Not: ölümden sonra '" + ally + "' adlı takım arkadaşı izleniyor — minimap/ult/hp post-death ona ait.");
  }
  log::info("pattern-ctx", "merged ({} chars): {}", merged.size(), clean(core::cut_utf8(merged, kPatternLogBytes)));
  return merged;
}

}  // namespace

// Copies out what a placeholder card and report row need, so the note outlives the snapshot and
// its frame.
FailedRound failed_round_of(const RoundSnapshot& snap, std::string killer, std::string location) {
  FailedRound failed;
  // The death number fills the upper 32 bits and the round the lower: death 3 in round 7 gives
  // 12'884'901'895. The widening comes first because shifting a 32-bit value by 32 is undefined.
  failed.key = (std::uint64_t{snap.death_seq} << 32) | snap.round;
  failed.since_ms = snap.since_ms;
  failed.dispatch_id = snap.dispatch_id;
  failed.report_epoch = snap.report_epoch;
  // A snapshot taken at a death, before the round's end, has the pending type and is noted as
  // still open.
  failed.round_closed = snap.banner_type != kPendingDeathBannerType;
  failed.died = snap.died;
  failed.score = snap.score;
  failed.result = snap.result;
  failed.killer = std::move(killer);
  failed.location = std::move(location);
  return failed;
}

namespace {

// A round claimed while its call was in flight already has its placeholder:
// whatever the call brings now would be a second card and row.
bool claimed_meanwhile(const RoundSnapshot& snap) {
  // This both asks and settles: it removes the in-flight record and uses up the claim. A second
  // call for the same id would return true, so a caller told of a claim must stop there.
  if (DispatchMarks::instance().end_in_flight(snap.dispatch_id)) return false;
  log::info(tag("snapshot", snap.dispatch_id),
            "round {} maç kuyruğa yazılırken yanıtsız sayıldı — bu çağrının sonucu gösterilmiyor", snap.round);
  return true;
}

// A dispatch of a match the between-match reset already dropped notes
// nothing: its round is in no report any more.
void fail_round(const DispatchJob& job, std::string killer = {}, std::string location = {}) {
  // The claim is tested first, as a claimed round already has its placeholder, then the epoch;
  // what passes both becomes a failure note.
  const RoundSnapshot& snap = job.snapshot;
  if (claimed_meanwhile(snap)) return;
  if (job.ports && !is_current_epoch(snap.report_epoch, job.ports->current_report_epoch())) {
    note_stale_answer(snap.dispatch_id, snap.round, snap.report_epoch);
    return;
  }
  DispatchMarks::instance().note_failed_round(failed_round_of(snap, std::move(killer), std::move(location)));
}

// The round is noted as failed before the login question is looked at, so it gets its placeholder
// whichever way that goes.
void on_failure(DispatchJob& job, const AiError& error, std::int64_t elapsed_ms, const std::string& killer,
                const std::string& location) {
  const RoundSnapshot& snap = job.snapshot;
  services::record_error_code(classify_transport_failure(error));
  log::error("ai", "FAILED — skipping feedback (no synthesis): code={} title={} after {} ms", ai_error_code_name(error),
             ai_error_title(error, job.ports->feedback_english()), elapsed_ms);
  fail_round(job, killer, location);
  // A 401 for a token replaced during the call says nothing about the new login. It is recorded
  // under its own code and not passed to notify_ai_error.
  if (job.ports->is_stale_token_401(error, job.token)) {
    log::info("auth", "SNAPSHOT:{} 401 bayat token'a ait (istek sürerken token değişti) — teardown YOK",
              snap.dispatch_id);
    services::record_error_code("auth_401_stale_token");
    return;
  }
  job.ports->notify_ai_error(error);
}

// One canned part is enough to reject the whole answer, even if the others hold real advice. The
// caller must then note the round as failed; this function just logs.
bool reject_canned(const DispatchJob& job, const RoundFeedback& answer) {
  const bool death_canned = is_ai_failure_text(answer.death_analysis);
  bool enemy_canned = false;
  for (const auto& entry : answer.enemy_analysis) enemy_canned = enemy_canned || is_ai_failure_text(entry);
  const bool next_canned = is_ai_failure_text(answer.next_round_suggestion);
  if (!death_canned && !enemy_canned && !next_canned) return false;
  const std::string detail = fmt::format(
      "death_canned={} enemy_canned={} next_canned={} raw death='{}' enemy={} next='{}'", death_canned, enemy_canned,
      next_canned, clean(first_chars(answer.death_analysis, kRawTextLogChars)), clean(list_text(answer.enemy_analysis)),
      clean(first_chars(answer.next_round_suggestion, kRawTextLogChars)));
  const std::uint64_t id = job.snapshot.dispatch_id;
  job.ports->write_debug_log_line(log::tagged(tag("ai", id), "❌ REJECTED canned fallback (" + detail + ")"));
  log::warn(tag("snapshot", id), "❌ REJECTED backend canned response — emitting nothing ({})", detail);
  return true;
}

// A RETRO-protected death's answer carries the live round's number.
std::optional<std::uint32_t> take_retro_relabel(const RoundSnapshot& snap) {
  if (snap.banner_type != kPendingDeathBannerType || snap.death_seq == 0) return std::nullopt;
  auto& marker = DispatchMarks::instance().retro_marker;
  std::uint64_t value = marker.load();
  // The marker holds the protected death's number in its upper half and the live round in its
  // lower half. With (5 << 32) | 12, the answer for death 5 is labelled round 12 and other deaths
  // leave the marker alone.
  if (value == 0 || (value >> 32) != snap.death_seq) return std::nullopt;
  // Cleared only if it still holds the value just read, so one answer can take it and a marker set
  // in between is not wiped out.
  if (!marker.compare_exchange_strong(value, 0)) return std::nullopt;
  const auto live_round = static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
  log::info(tag("prefetch", snap.dispatch_id),
            "RETRO'nun koruduğu ölümün yanıtı (defter r{}) canlı round r{} etiketiyle teslim edilecek (DT5)", snap.round,
            live_round);
  return live_round;
}

// Stamps the answer with the snapshot's round data, then takes one of two ways: a closed round's
// answer is delivered as a card at once, while a pending death's answer is parked, as its round
// has not ended.
void accept_answer(DispatchJob& job, RoundFeedback answer, std::optional<std::uint32_t> relabel) {
  const RoundSnapshot& snap = job.snapshot;
  if (claimed_meanwhile(snap)) return;
  // The relabel, when there is one, changes the number shown with the answer.
  answer.round = relabel.value_or(snap.round);
  answer.report_epoch = snap.report_epoch;
  answer.score = snap.score;
  answer.result = snap.result;
  answer.died = snap.died;
  answer.side = job.context.side;
  log::info(tag("snapshot", snap.dispatch_id), "AI raw death='{}' enemy={} next='{}'", clean(answer.death_analysis),
            clean(list_text(answer.enemy_analysis)), clean(answer.next_round_suggestion));
  if (snap.banner_type != kPendingDeathBannerType) {
    // A card of the match before the reset would show in the next one.
    if (!is_current_epoch(snap.report_epoch, job.ports->current_report_epoch())) {
      note_stale_answer(snap.dispatch_id, snap.round, snap.report_epoch);
      return;
    }
    deliver_round_feedback(std::move(answer), snap.dispatch_id, *job.ports, snap.since_ms, "round_end");
    return;
  }
  ParkedAnswer parked;
  // The parked entry keeps the snapshot's round even when the answer inside carries the live
  // round's number.
  parked.round = snap.round;
  parked.feedback = std::move(answer);
  parked.dispatch_id = snap.dispatch_id;
  parked.since_ms = snap.since_ms;
  parked.death_seq = snap.death_seq;
  parked.death_snapshot_gen = snap.death_snapshot_gen;
  parked.won = snap.won;
  parked.result_known = snap.result_known;
  parked.died = snap.died;
  park_death_answer(std::move(parked), *job.ports);
}

}  // namespace

DispatchThreadStarter& DispatchThreadStarter::instance() {
  static DispatchThreadStarter starter;
  return starter;
}

// Before starting, drops the threads that have finished, so the list does not gain a dead handle
// with each round. False means the system gave no thread and the body did not run.
bool DispatchThreadStarter::start(Body body) {
  Starter replacement;
  // Finished threads are moved here under the lock and joined after it is released, so a join does
  // not hold up other users of the list.
  std::vector<Running> finished;
  {
    std::lock_guard lock(mutex_);
    replacement = replacement_;
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }
  finished.clear();  // they have returned, so the joins do not wait
  // Called outside the lock, so a replacement that runs the body on the spot can use this class
  // without deadlock.
  if (replacement) return replacement(std::move(body));
  // Owned jointly by the thread and its list entry, so the flag stays valid whichever of them goes
  // first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
  try {
    thread = core::start_thread("orvek-dispatch", [body = std::move(body), done](std::stop_token stop) {
      // A destructor sets the flag, so it is set however the body is left, including by an
      // exception.
      struct DoneMark {
        std::atomic<bool>& done;
        ~DoneMark() { done.store(true); }
      } mark{*done};
      body(std::move(stop));
    });
  } catch (const std::system_error&) {
    return false;
  }
  // The thread may have ended by now. That does no harm: its flag is already set and the next
  // start removes the entry.
  std::lock_guard lock(mutex_);
  running_.push_back({std::move(done), std::move(thread)});
  return true;
}

// Must not be called from a dispatch thread, which would then join itself. Threads added after the
// swap are not covered.
void DispatchThreadStarter::stop_and_join_all() {
  std::vector<Running> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(running_);
  }
  // Stops are requested for the whole list before the first join, so the threads wind down
  // together instead of one after another.
  for (Running& entry : all) entry.thread.request_stop();
  all.clear();  // each jthread joins here, outside the lock
}

// Counts list entries, so a thread that has returned is included until the next start or stop
// removes it.
std::size_t DispatchThreadStarter::live_count() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void DispatchThreadStarter::replace_for_test(Starter starter) {
  std::lock_guard lock(mutex_);
  replacement_ = std::move(starter);
}

void DispatchThreadStarter::reset_for_test() {
  // The replacement goes first, so later starts use real threads again; then the ones still
  // running are ended.
  replace_for_test({});
  stop_and_join_all();
}

DispatchMarks& DispatchMarks::instance() {
  static DispatchMarks marks;
  return marks;
}

// Keeps one note per key, the newest. A repeated key moves to the back, and when the list is full
// the front, its oldest note, makes room.
void DispatchMarks::note_failed_round(FailedRound failed) {
  failed_.write([&](std::vector<FailedRound>& notes) {
    std::erase_if(notes, [&](const FailedRound& note) { return note.key == failed.key; });
    if (notes.size() >= kMaxFailedRounds) notes.erase(notes.begin());
    notes.push_back(std::move(failed));
  });
}

// Builds a note from three values; its other fields keep their defaults, so it has no score,
// killer or location.
void DispatchMarks::set_failed_round(std::uint32_t round, std::uint32_t death_seq, std::uint64_t since_ms) {
  FailedRound failed;
  failed.key = (std::uint64_t{death_seq} << 32) | round;
  failed.since_ms = since_ms;
  note_failed_round(std::move(failed));
}

std::optional<FailedRound> DispatchMarks::failed_round() const {
  return failed_.inspect([](const std::vector<FailedRound>& notes) -> std::optional<FailedRound> {
    if (notes.empty()) return std::nullopt;
    // The front is the note written longest ago.
    return notes.front();
  });
}

std::vector<FailedRound> DispatchMarks::failed_rounds() const { return failed_.read(); }

void DispatchMarks::drop_failed_rounds_of(std::uint32_t round) {
  // Damaged data is left as it is, without a write.
  if (failed_.is_damaged()) return;
  failed_.write([&](std::vector<FailedRound>& notes) {
    // Goes by round number alone, so notes from different deaths in the same round are dropped
    // together.
    std::erase_if(notes, [&](const FailedRound& note) { return note.round() == round; });
  });
}

void DispatchMarks::clear_failed_round() { failed_.assign({}); }

void DispatchMarks::note_in_flight(FailedRound started) {
  in_flight_.write([&](InFlight& record) {
    // A second note for the same id replaces the first, so one end_in_flight clears the call.
    std::erase_if(record.calls, [&](const FailedRound& call) { return call.dispatch_id == started.dispatch_id; });
    record.calls.push_back(std::move(started));
  });
}

// Returns false when the call was claimed while it ran, and its result must then be thrown away.
// An id that is neither running nor claimed gives true.
bool DispatchMarks::end_in_flight(std::uint64_t dispatch_id) {
  // A damaged record can name no claim: the dispatch goes on as it would.
  if (in_flight_.is_damaged()) return true;
  return in_flight_.write([&](InFlight& record) {
    std::erase_if(record.calls, [&](const FailedRound& call) { return call.dispatch_id == dispatch_id; });
    // std::erase returns how many entries it removed, so 0 means there was no claim. With id 7
    // claimed, the first call removes it and returns false.
    return std::erase(record.claimed, dispatch_id) == 0;
  });
}

// Hands the caller the running calls and remembers their ids, so the caller becomes responsible
// for their placeholders. Both happen in one write: a call that ends at the same moment is either
// gone before it or finds its claim after it.
std::vector<FailedRound> DispatchMarks::claim_in_flight() {
  if (in_flight_.is_damaged()) return {};
  return in_flight_.write([](InFlight& record) {
    for (const FailedRound& call : record.calls) record.claimed.push_back(call.dispatch_id);
    // Leaves the list empty, so a second claim does not return the same calls again.
    return std::exchange(record.calls, {});
  });
}

void DispatchMarks::reset_for_test() {
  failed_.reset_for_test();
  in_flight_.reset_for_test();
  retro_marker = 0;
}

// The phrase comes first and the text second. Both are string views, so swapped arguments compile
// and search the wrong way round.
bool contains_phrase(std::string_view phrase, std::string_view text) noexcept {
  return text.find(phrase) != std::string_view::npos;
}

bool is_ai_failure_text(std::string_view text) {
  // Compared with lower-cased text, so entries must be lower case. The Turkish stem is listed with
  // dotless and dotted i and, being cut short, also matches longer endings.
  static constexpr std::array<std::string_view, 6> kPhrases = {
      "yapılamad", "yapilamad", "analysis failed", "analysis unavailable", "could not analyze", "unable to analyze"};
  const std::string lower = ocr::lower_case_full(text);
  for (const auto phrase : kPhrases) {
    if (contains_phrase(phrase, lower)) return true;
  }
  // A short answer that only says "error" is the canned wording too; longer
  // advice may well mention an error.
  if (lower.size() > 29) return false;
  return contains_phrase("hata", lower) || contains_phrase("error", lower);
}

// Expects the caller to hold the call gate under the snapshot's dispatch id. On true the thread
// gives it back at its end; on false it has been released here and the round's placeholder seen
// to.
bool spawn_round_dispatch(RoundSnapshot snapshot, std::shared_ptr<DispatchPorts> ports) {
  // Requested before the token is read below; in the other order the job could only carry the
  // token from before the refresh.
  ports->request_auth_refresh(120, 15'000, "pre_ai_call");
  DispatchJob job;
  job.token = ports->access_token();
  job.pattern_context = ports->pattern_context();
  job.context = ports->ui_match_context();
  const std::uint64_t id = snapshot.dispatch_id;
  both_logs(*ports, tag("dispatch", id),
            fmt::format("round={} died={} won={} score={} token_len={} ctx-prefill map='{}' agent='{}' side='{}' "
                        "enemy_comp={}",
                        snapshot.round, snapshot.died, snapshot.won, snapshot.score, job.token.size(),
                        clean(job.context.map), clean(job.context.agent), job.context.side,
                        list_text(job.context.enemy_comp)));
  // Done after the log line above, so "ctx-prefill" shows the context as it came from the ports.
  fill_context_from_screen(job.context);
  job.ports = ports;
  const std::uint32_t round = snapshot.round;
  // What the round's placeholder card needs should no thread start.
  FailedRound unstarted = failed_round_of(snapshot);
  job.snapshot = std::move(snapshot);
  // Must come before the start. A quick thread could otherwise finish and end its record before it
  // was written, leaving a finished call listed as in flight.
  DispatchMarks::instance().note_in_flight(unstarted);

  if (DispatchThreadStarter::instance().start([job = std::move(job)](std::stop_token stop) mutable {
        job.stop = std::move(stop);
        dispatch_thread_main(std::move(job));
      })) {
    return true;
  }
  // Nothing runs that would release the gate or report the round: do both here.
  log::error(tag("dispatch", id), "dispatch thread spawn failed — round {} falls back to its placeholder card",
             round);
  services::AiCallGate::instance().release(id);
  // Writes the note only if nobody claimed the round in the meantime; a claimed one would get two
  // placeholders.
  if (DispatchMarks::instance().end_in_flight(id)) DispatchMarks::instance().note_failed_round(std::move(unstarted));
  services::record_error_code("dispatch_spawn_failed");
  return false;
}

// The cleanup at the bottom has to run on each way out of the work, so the work runs inside
// run_thread_body, which reports an exception as false instead of letting it through. Being
// noexcept, the function would end the program if the cleanup itself threw.
void dispatch_thread_main(DispatchJob job) noexcept {
  const std::uint64_t id = job.snapshot.dispatch_id;
  const std::uint32_t round = job.snapshot.round;
  // Taken before the work starts, because the clear at the end must be given the value belonging
  // to this run.
  const std::uint64_t generation = services::AiCallGate::instance().enter_generation();
  // The job is captured by reference and stays owned here, so it is still available for the
  // failure note after an exception.
  const bool finished = core::run_thread_body("dispatch", [&] { run_round_dispatch(job); });
  if (!finished) {
    log::error("dispatch-panic",
               "dispatch {} (round {}) panikledi — feedback bu round icin placeholder'a düşer; tek-ucus kapisi "
               "serbest birakiliyor",
               id, round);
    if (job.ports) job.ports->write_debug_log_line(fmt::format("[DISPATCH-PANIC:{}] round={} panic caught", id, round));
    // Killer and location are locals of run_round_dispatch and are gone by now, so this note goes
    // without them.
    fail_round(job);
    services::record_error_code("dispatch_panic");
  }
  // A path that neither answered nor noted (a stale match, a stop) owes nothing.
  (void)DispatchMarks::instance().end_in_flight(id);
  // Before the gate goes: a round close held for this answer waits no more.
  FeedbackSlots::instance().give_up_close(id);
  services::clear_ai_call_in_flight(id, generation);
}

// Reads the screen state, records the round, checks that a call makes sense, posts the frame and
// passes the result on. Each early return goes through fail_round or on_failure, so a round
// without an answer can still get its placeholder; a new exit has to do the same.
void run_round_dispatch(DispatchJob& job) {
  DispatchPorts& ports = *job.ports;
  const RoundSnapshot& snap = job.snapshot;
  const std::uint64_t id = snap.dispatch_id;
  const std::string snapshot_tag = tag("snapshot", id);
  if (!ports.watching()) {
    // The stop reports the match after this: the round keeps its row.
    log::info(snapshot_tag, "watch stopped — aborting");
    fail_round(job);
    return;
  }

  // Killer and location are read once and passed along, so the request, the round record and a
  // failure note agree even if the screen state changes during the call.
  const std::string killer = detection::get_killer_text();
  std::string location = detection::get_death_location();
  if (location.empty()) {
    location = detection::get_death_location_snapshot();
    log::info("snapshot", "death_location empty (prefetch) → freshest_alive fallback: '{}'", clean(location));
  }
  const auto death_snapshot = detection::get_death_snapshot();
  const LocationAges ages = ports.location_ages_for_round(snap.died, snap.death_snapshot_gen, location, death_snapshot);
  const VisionRoundFacts facts = assemble_facts(job, killer, location, ages);

  // Written before the frame and login checks, so the history holds the round even when no call is
  // made.
  detection::upsert_round_record({.round_index = snap.round,
                                  .died = snap.died,
                                  .won = snap.won,
                                  .result_known = snap.result_known,
                                  .side = job.context.side,
                                  .death_position = location,
                                  .killer = killer,
                                  .death_direction = facts.death_angle,
                                  .economy = detection::get_match_context_text_c(),
                                  .allies_alive = 0,
                                  .enemies_alive = 0,
                                  .ult_ready = facts.ult_ready,
                                  .death_timing = snap.death_timing});
  if (snap.died && ages.death_location_age_sec) {
    (void)detection::set_round_position_age(snap.round, location, *ages.death_location_age_sec);
  }
  log::info(snapshot_tag, "O10a death_location_age={} last_seen_age={}",
            ages.death_location_age_sec ? std::to_string(*ages.death_location_age_sec) : "-",
            ages.last_seen_location ? std::to_string(ages.last_seen_location_age_sec) : "-");
  log::info(snapshot_tag, "O10d frame_kind={}", facts.frame_kind.value_or("-"));
  log::info(snapshot_tag, "O10e match_point={} half_end={}", facts.match_point_round, facts.half_end_round);
  log::info(snapshot_tag, "O10b combat_facts={} sent={}", facts.combat_facts.has_value(),
            services::sw::combat_facts() ? "AÇIK" : "KAPALI");

  // The history fills in only when the context came without an enemy line-up.
  if (job.context.enemy_comp.empty()) {
    job.context.enemy_comp = detection::summarize_history_for_ai();
    log::info("match-ctx", "Filling enemy_comp from history: {}", list_text(job.context.enemy_comp));
  }
  both_logs(ports, tag("dispatch", id),
            fmt::format("ctx-final map='{}' agent='{}' mode='{}' side='{}' enemy_comp={}", clean(job.context.map),
                        clean(job.context.agent), job.context.mode, job.context.side,
                        list_text(job.context.enemy_comp)));
  const std::string pattern = pattern_text(job);

  // A round sent without an image still gets its card and report row, as a placeholder.
  if (!snap.frame) {
    log::info(snapshot_tag, "⚠️ no frame in snapshot — skipping AI call");
    fail_round(job, killer, location);
    return;
  }
  // A 100x100 frame passes; 1920x99 does not.
  if (snap.frame->width < kMinFrameSide || snap.frame->height < kMinFrameSide) {
    log::info(snapshot_tag, "⚠️ frame too small ({}x{}) — skipping AI call", snap.frame->width, snap.frame->height);
    fail_round(job, killer, location);
    return;
  }
  // Checks the token taken at the spawn, the same one the request would carry, and comes right
  // before the call so that no post is spent on a login known to be over.
  if (login_counts_expired(ports, job.token)) {
    log::warn(snapshot_tag,
              "token dolmuş (exp + monotonik kol) — vision POST ATILMADI; round {} AI_FAILED yer tutucusuna düşüyor, "
              "yenileme istendi, teardown YOK",
              snap.round);
    services::record_error_code("vision_skipped_token_expired");
    fail_round(job, killer, location);
    return;
  }

  const auto& banners = detection::BannerNotes::instance();
  const auto& stage = detection::round_stage_state();
  // `spike` is the value being sent, and `with_switch` is what it would be if timer evidence
  // counted, so the log shows the switch's effect while it is off.
  log::info("rank8", "spike={} scans={} max_gap={}ms economy='{}' timer_evidence={} switch={} with_switch={}",
            spike_text(facts.spike_planted), banners.banner_probe_count.load(), banners.banner_probe_max_gap_ms.load(),
            facts.economy_type,
            has_timer_evidence_for_current_death() ? fmt::format("{}s", stage.live_timer_at_death.load()) : "yok",
            services::sw::spike_timer_evidence() ? "AÇIK" : "KAPALI", spike_text(spike_planted(true)));
  log::info(snapshot_tag, "AI request — round={} score={} result={} died={} banner={} death_t={}", snap.round,
            snap.score, snap.result, snap.died, snap.banner_type, snap.death_timing);

  VisionCallEnv env;
  env.endpoint = ports.service_endpoint();
  env.feedback_english = ports.feedback_english();
  env.reset_retry = services::sw::vision_reset_retry();
  // Kept as a local so that it lives through the send below, which watches the token it hands out.
  const core::StopOrExit stop(job.stop);
  env.stop = stop.token();
  auto shared_ports = job.ports;
  // The lambda holds its own shared pointer, so the ports stay alive for as long as `env` does.
  env.watching = [shared_ports] { return shared_ports->watching(); };
  // Reads the current death number at the time it is called, not the snapshot's, so a death during
  // the request can be noticed.
  env.death_seq = [] { return detection::detection_statics().death_seq.load(); };
  env.round_history = detection::get_round_history();
  const std::string match_id = ports.current_match_id();
  const std::int64_t started = core::monotonic_ms();
  auto answer = send_vision_request(*snap.frame, job.token, facts, pattern, job.context,
                                    match_id.empty() ? std::nullopt : std::optional<std::string>(match_id), env);
  const std::int64_t elapsed = core::monotonic_ms() - started;
  // Recorded for failed calls too. The floor of 0 comes before the unsigned cast, which would turn
  // a negative time into a huge one.
  services::record_ai_call_duration(static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed)), "vision");
  if (!answer) {
    on_failure(job, answer.error(), elapsed, killer, location);
    return;
  }

  log::info("ai", "OK death='{}' enemy={} next='{}' in {} ms", clean(answer->death_analysis),
            clean(list_text(answer->enemy_analysis)), clean(answer->next_round_suggestion), elapsed);
  // Taken before the canned check, so a rejected answer uses up the marker as well, and a death
  // type it carries is still recorded.
  const auto relabel = take_retro_relabel(snap);
  if (answer->death_type) detection::set_round_death_type(relabel.value_or(answer->round), *answer->death_type);
  // The canned wording is no advice: the round gets the placeholder as for a failed call.
  if (reject_canned(job, *answer)) {
    fail_round(job, killer, location);
    return;
  }
  accept_answer(job, std::move(*answer), relabel);
}

}  // namespace orvek::coach
