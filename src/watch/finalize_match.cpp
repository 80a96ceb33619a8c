/*
 * Turns the collected round rows, the match summary and the end screen's claim into a report job,
 * then hands it to the ports for sending or queueing. finalize_match drives the order:
 * confirmation check, relabelling of a protected death, the wait for the AI call, delivery of held
 * answers and placeholder cards, then the row copy that the later steps repair. Score repair comes
 * before the end screen's word, and completeness is decided on the result of both. The claim is
 * read once on entry and that value is passed down, so the steps cannot disagree about it. The
 * report latch, report phase, match id and detection statics are shared with code outside, which
 * is why a changed watch generation after the wait ends the run.
 */
#include "watch/finalize_match.h"

#include <algorithm>

#include "coach/report_request.h"
#include "core/log.h"
#include "core/text.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/round_ledger.h"
#include "coach/round_dispatch.h"
#include "services/switches.h"
#include "watch/fallback_card.h"
#include "watch/match_identity.h"
#include "watch/report_payload.h"
#include "watch/report_rounds.h"
#include "watch/round_book.h"
#include "watch/round_stages.h"
#include "watch/session_state.h"

namespace orvek::watch {

VictoryScreenClaim& VictoryScreenClaim::instance() {
  static VictoryScreenClaim claim;
  return claim;
}

EndScreenClaim VictoryScreenClaim::read() const {
  std::lock_guard lock(mutex_);
  return value_;
}

EndScreenClaim VictoryScreenClaim::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(value_, EndScreenClaim::none);
}

void VictoryScreenClaim::store(EndScreenClaim claim) {
  std::lock_guard lock(mutex_);
  if (!damaged_) value_ = claim;
}

// Goes through store, so while the damaged flag is set it changes nothing; take is the call that
// resets regardless.
void VictoryScreenClaim::clear() { store(EndScreenClaim::none); }

void VictoryScreenClaim::reset_for_test() {
  std::lock_guard lock(mutex_);
  value_ = EndScreenClaim::none;
  damaged_ = false;
}

// Only the flag changes: the value held at this moment stays readable, and later stores are
// dropped until take or reset_for_test alters it.
void VictoryScreenClaim::poison_for_test() {
  std::lock_guard lock(mutex_);
  damaged_ = true;
}

// Text for the log lines. A value outside the enumerators also leaves the switch and reads as
// "None".
std::string_view claim_text(EndScreenClaim claim) noexcept {
  switch (claim) {
    case EndScreenClaim::victory: return "Some(true)";
    case EndScreenClaim::defeat: return "Some(false)";
    case EndScreenClaim::none: break;
  }
  return "None";
}

// Compared exactly, so an empty or unlisted mode gets 13. settle_score uses the result as the
// floor for a plausible finished match.
std::uint32_t mode_threshold(std::string_view mode) noexcept {
  if (mode == "swiftplay") return 5;
  if (mode == "spike_rush") return 4;
  return 13;
}

// For competitive and premier, 13-11 ends the match, 13-12 does not, and 14-12 does through the
// lead of two. Unrated needs no lead, so 13-12 is enough there. An unlisted mode is never
// terminal, which leaves completeness to an end screen.
bool is_terminal_score(std::string_view mode, std::uint32_t ours, std::uint32_t theirs) noexcept {
  const std::uint32_t high = std::max(ours, theirs);
  const std::uint32_t low = std::min(ours, theirs);
  if (mode == "competitive" || mode == "premier") return high >= 13 && (low <= 11 || high - low >= 2);
  if (mode == "unrated") return high >= 13;
  if (mode == "swiftplay") return high >= 5;
  if (mode == "spike_rush") return high >= 4;
  return false;
}

namespace {

using coach::RoundFeedback;

// An empty result marks a score that could not be read; callers rely on that to tell it from a
// real score, including one with total 0.
std::optional<std::uint64_t> score_total(std::string_view score) { return parse_score_dash_pair(score); }

// What steps 10 to 14 found about the match's score.
struct ScoreFindings {
  // The larger of the newest readable row total and the summary's total, or whichever exists;
  // empty when neither can be read. Taken before the last row is repaired.
  std::optional<std::uint64_t> total;
  std::optional<std::string> last_anchor;  // the newest row score with a total
  // An end screen was seen although too few rounds were tracked for any match of this mode to be
  // over. It blocks score synthesis and forces the match to count as incomplete.
  bool desync = false;
  // The live reading is at least five rounds ahead of the tracked total, so without an end screen
  // a terminal score is not believed.
  bool drift = false;
  // The score used for filling dates from before a detection reset; it may be shown as last seen
  // but does not prove completion.
  bool stale_anchor = false;
};

// Exactly two numbers of at most 30 in `text`: their difference's sign.
std::optional<int> reference_lead(std::string_view text) {
  // "12 - 9" gives 1, "9 - 12" gives -1 and a tie gives 0. A third number or a value above 30
  // rejects the whole text, so a misread cannot vouch for the live score.
  const auto runs = parse_number_runs(text);
  if (runs.size() != 2 || runs[0] > 30 || runs[1] > 30) return std::nullopt;
  return runs[0] > runs[1] ? 1 : runs[0] < runs[1] ? -1 : 0;
}

// Offers the live score as a candidate once it has been read steadily enough. A streak above 5
// suffices alone; 3 to 5 also needs the same side leading as in the reference. With a last row of
// "7 - 4" and a live 12-6 at streak 3, both leads are 1 and "12 - 6" is offered.
std::optional<std::string> rescue_candidate(const LiveScore& live, const std::vector<RoundFeedback>& rows,
                                            const MatchSummary& summary) {
  // The newest row is the preferred reference; the summary score steps in when there are no rows
  // or that row's text is unusable.
  auto lead = rows.empty() ? std::nullopt : reference_lead(rows.back().score);
  if (!lead) lead = reference_lead(summary.score);
  const int live_lead = live.left > live.right ? 1 : live.left < live.right ? -1 : 0;
  // An empty lead compares unequal to any number, so with no reference only the longer streak can
  // pass.
  const bool agree = lead == live_lead;
  if (!(live.streak > 5 || (live.streak >= 3 && agree))) return std::nullopt;
  log::warn("finalize", "drift-suspect kurtarma adayı: {} - {} (streak {})", live.left, live.right, live.streak);
  return fmt::format("{} - {}", live.left, live.right);
}

// Of the texts in order, the one with the largest total; a later one wins only when strictly larger.
std::optional<std::string> best_score(std::initializer_list<const std::optional<std::string>*> texts) {
  std::optional<std::string> kept;
  std::uint64_t kept_total = 0;
  for (const auto* text : texts) {
    if (!*text) continue;
    const auto total = score_total(**text);
    // The check on kept lets a first readable score through even when its total is 0. On equal
    // totals the earlier text stays: "5 - 3" is not replaced by "6 - 2".
    if (!total || (kept && *total <= kept_total)) continue;
    kept = **text;
    kept_total = *total;
  }
  return kept;
}

// Works out how far the tracked score can be trusted, then repairs the last row in place. The
// flags are computed from the untouched rows first, because the repair would otherwise feed its
// own result back into the desync and drift checks.
ScoreFindings settle_score(std::vector<RoundFeedback>& rows, const MatchSummary& summary, EndScreenClaim claim,
                           std::uint32_t threshold) {
  ScoreFindings found;
  std::optional<std::uint64_t> anchor_total;
  // Walks from the newest row backwards, so unreadable scores at the end are skipped until one
  // yields a total.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (const auto total = score_total(it->score)) {
      anchor_total = total;
      found.last_anchor = it->score;
      break;
    }
  }
  const auto summary_total = score_total(summary.score);
  if (anchor_total && summary_total) found.total = std::max(*anchor_total, *summary_total);
  else found.total = anchor_total ? anchor_total : summary_total;

  // The extra 1 allows for a final round not yet counted. At threshold 13 a total of 12 passes,
  // since 13 is not below 13, while 11 gives 12 and is a desync. Without a claim or a total there
  // is nothing to contradict.
  found.desync = claim != EndScreenClaim::none && found.total && *found.total + 1 < threshold;
  if (found.desync) {
    log::warn("finalize",
              "DESYNC — izlenen toplam {} < eşik {} (mode={}, ROUND_COUNT={}): bitmiş maç aritmetik olarak imkânsız, "
              "skor-sentezi ve result-overwrite atlandı; rapor izlenen skorla gidiyor",
              *found.total, threshold, summary.mode, summary.round_count);
  }

  std::optional<std::string> rescue;
  if (const auto& live = summary.live_score) {
    // Widened to 64 bits before adding, so the sum cannot wrap. With a tracked total of 12, a live
    // 10-7 makes 17 and reaches the limit of 12 + 5.
    found.drift = found.total && std::uint64_t{live->left} + live->right >= *found.total + 5;
    if (found.drift) {
      log::warn("finalize", "DRIFT-SUSPECT — canlı okuma {}-{} (streak {}) izlenen toplam {}'in ≥5 önünde; defter "
                            "donmuş olabilir",
                live->left, live->right, live->streak, *found.total);
      rescue = rescue_candidate(*live, rows, summary);
    }
  }

  std::optional<std::string> best;
  // Under desync no candidate is offered, so the report keeps to what was tracked. Otherwise the
  // ledger score comes first and wins ties against the committed and the rescued one.
  if (!found.desync) {
    const std::optional<std::string> committed = summary.score;
    best = best_score({&summary.ledger_score, &committed, &rescue});
  }
  // Copied before the repair overwrites the row; the log below needs the old text to tell a
  // correction from a first fill.
  const std::string old_score = rows.empty() ? std::string{} : rows.back().score;
  const FinalScoreRepair repair = fill_final_round_score(rows, best, found.desync);
  if (repair.new_score) {
    if (score_total(old_score)) {
      log::info("finalize", "score corrected '{}' → '{}' (derived/live en-yüksek aday)", old_score, *repair.new_score);
    } else {
      log::info("finalize", "score filled '{}' → '{}' (son round skoru okunamamıştı; aday/son geçerli skor)",
                old_score, *repair.new_score);
    }
  }
  if (repair.stale_anchor) {
    found.stale_anchor = true;
    log::warn("finalize",
              "doldurma çapası '{}' bir detection sıfırlamasından ÖNCE — skor 'son izlenen' olarak gidiyor, tamamlanma "
              "kanıtı SAYILMAZ (F90b)",
              repair.new_score.value_or("?"));
  }
  return found;
}

// Step 4: the death that the round-history rule kept for the live round.
struct FinalizeRelabel {
  bool relabelled = false;
  std::uint32_t death_seq = 0;
  // The round the death was booked under before the move. Its new label is this value plus one.
  std::uint32_t round = 0;
};

// Moves a death that the history rule kept under the old round to the live round, one higher.
// Every refusal returns an unset result, which flush_parked_answer takes as nothing to relabel.
FinalizeRelabel retro_relabel(const FinalizeRequest& request, FinalizePorts& ports) {
  const bool switch_on = services::switch_on(services::SwitchId::RetroKeptEndRelabel);
  auto& book = round_book();
  // With the switch on the mark is consumed, so a second finalisation cannot move the same death
  // again. With it off the mark is only read, for the log line.
  const DeathKey mark = switch_on ? book.retro_kept_key.exchange(0) : book.retro_kept_key.load();
  std::uint32_t round = 0;
  std::uint32_t seq = 0;
  bool latched = false;
  if (request.summary) {
    if (!request.summary->from_live_state) return {};
    round = request.summary->round_count;
    seq = request.summary->death_seq;
    latched = request.summary->death_latched;
  } else {
    auto& statics = detection::detection_statics();
    round = statics.round_count.load();
    seq = statics.death_seq.load();
    latched = statics.died_this_round.load();
  }
  // The mark must name exactly the current round and death sequence, and the death must still be
  // latched. A mark left from an earlier round or another death fails one of these and is ignored.
  if (mark == 0 || seq == 0 || key_round(mark) != round || key_seq(mark) != seq || !latched) return {};
  if (!switch_on) {
    log::info("finalize",
              "(gözlem) RETRO'nun koruduğu ölüm (seq={}) held kartta r{} etiketiyle kalır — açık olsa r{} "
              "(ORVEK_RETRO_KEPT_END_RELABEL KAPALI) (DT7)",
              seq, round, round + 1);
    return {};
  }
  const bool moved = detection::move_protected_death(round, round + 1, detection::kRoundUnknown);
  // Runs before the wait for the AI call, so an answer may still be under way with the old round.
  // The marker packs the death sequence into the high 32 bits and the new round into the low 32:
  // sequence 3 kept in round 12 gives (3 << 32) | 13.
  if (ports.ai_call_in_progress()) {
    coach::DispatchMarks::instance().retro_marker.store((std::uint64_t{seq} << 32) | (round + 1));
  }
  log::warn("finalize",
            "RETRO'nun koruduğu ölüm (seq={}, defter r{}) Durdur/elle bitişte — canlı (son) round r{} etiketiyle; "
            "sonuç bilinmiyor; round geçmişi taşındı={} (DT7)",
            seq, round, round + 1, moved);
  return {true, seq, round};
}

// Step 6: a death-time answer still parked goes out with the final score.
void flush_parked_answer(const FinalizeRequest& request, const FinalizeRelabel& relabel, FinalizePorts& ports) {
  auto parked = coach::FeedbackSlots::instance().take_parked();
  if (!parked) return;
  RoundFeedback& feedback = parked->feedback;
  // Only a missing or unread score is filled in; a score the answer already carries stays.
  if (feedback.score.empty() || feedback.score == "?-?") {
    feedback.score = request.summary ? request.summary->score : detection::format_committed_score();
  }
  // Both the sequence and the old round must match, so an answer about a different death keeps its
  // label. Sequence 0 never matches.
  if (relabel.relabelled && parked->death_seq != 0 && parked->death_seq == relabel.death_seq &&
      feedback.round == relabel.round) {
    feedback.round = relabel.round + 1;
  }
  log::info("finalize", "flushing held PREFETCH feedback for final round {} (Durdur/force path)", feedback.round);
  // feedback refers into parked, so the log above has to read the round before this move; the two
  // numbers passed alongside are not affected by it.
  ports.deliver_round_feedback(std::move(feedback), parked->dispatch_id, parked->since_ms);
}

// Step 19: the end screen's word on the final round.
void apply_victory_screen(std::vector<RoundFeedback>& rows, const FinalizeRequest& request, EndScreenClaim claim,
                          const ScoreFindings& found, const MatchSummary& summary, std::uint32_t threshold,
                          const coach::UiMatchContext& context) {
  // Writes the claimed result onto the final round's row, or adds that row when it is missing. The
  // care is in choosing the row: stamping the last one blindly could overwrite the result of an
  // earlier round.
  if (claim == EndScreenClaim::none || rows.empty()) return;
  const bool is_win = claim == EndScreenClaim::victory;
  std::size_t target = rows.size() - 1;
  // Without knowledge of how the match ended the round numbers are not checked, and the last row
  // is taken as the final round.
  if (request.ended_from_live) {
    std::size_t highest = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Rows need not be in round order, so the highest number is searched for; with >= the later
      // of two rows for the same round is chosen.
      if (rows[i].round >= rows[highest].round) highest = i;
    }
    if (rows[highest].round < request.final_round) {
      // The round had already been counted when the match ended, so the absent row belongs to a
      // death still being processed. Adding one here would invent a second account of that round.
      if (!*request.ended_from_live) {
        log::warn("finalize",
                  "victory-screen (is_win={}): son round R{} kayıtta yok ama round banner'la zaten sayılmıştı "
                  "(MatchEnded LiveRound'dan gelmedi) — eksik satır uçuştaki ÖLÜM round'u; 'hayatta kaldı' satırı "
                  "UYDURULMADI (FD01 inceleme #7)",
                  core::bool_text(is_win), request.final_round);
        return;
      }
      const RoundFeedback& top = rows[highest];
      // Base for the added row: the highest row's own score if readable, else the newest readable
      // one found by settle_score, else the raw text as it stands.
      const std::string base = score_total(top.score) ? top.score : found.last_anchor.value_or(top.score);
      const auto ov = victory_screen_override(is_win, base, summary.score, threshold, found.desync);
      if (!ov) {
        log::warn("finalize", "DESYNC — victory-screen (is_win={}) YOK SAYILDI: son round R{} eklenmedi, skor '{}' "
                              "izlenen değerinde",
                  core::bool_text(is_win), request.final_round, base);
        return;
      }
      // With rows up to 12 and final round 13, a row for 13 is appended and row 12 keeps its own
      // result. It carries no coaching content, just the score, result, death flag and side.
      RoundFeedback row = new_report_round(request.final_round, ov->score.value_or(base), detection::kRoundUnknown);
      row.result = ov->result;
      row.died = request.final_round_died;
      row.side = resolve_side(context);
      log::info("finalize",
                "victory-screen override: son round R{} kayıtta yoktu — bayat R{} EZİLMEDİ, minimal satır eklendi "
                "(result={} score={} died={})",
                request.final_round, top.round, row.result, row.score, core::bool_text(row.died));
      rows.push_back(std::move(row));
      return;
    }
    target = highest;
  }
  RoundFeedback& row = rows[target];
  const auto ov = victory_screen_override(is_win, row.score, summary.score, threshold, found.desync);
  if (!ov) {
    log::warn("finalize", "DESYNC — victory-screen (is_win={}) YOK SAYILDI: skor '{}' ve result '{}' izlenen "
                          "değerlerinde bırakıldı",
              core::bool_text(is_win), row.score, row.result);
    return;
  }
  row.result = ov->result;
  // The override may settle the result without offering a score; the row then keeps the one it
  // had.
  if (ov->score) row.score = *ov->score;
  log::info("finalize", "victory-screen override: is_win={} → R{} result={} score={}", core::bool_text(is_win), row.round,
            row.result, row.score);
}

// The newest row whose score parses as a pair, so one unreadable last row does not hide the final
// score.
std::optional<std::pair<std::uint32_t, std::uint32_t>> final_pair(const std::vector<RoundFeedback>& rows) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (const auto pair = parse_score_pair(it->score)) return pair;
  }
  return std::nullopt;
}

std::string final_pair_text(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& final) {
  return final ? fmt::format("Some(({}, {}))", final->first, final->second) : std::string("None");
}

// Step 20.
bool decide_completeness(const std::vector<RoundFeedback>& rows, const FinalizeRequest& request, EndScreenClaim claim,
                         const ScoreFindings& found, const MatchSummary& summary) {
  const auto final = final_pair(rows);
  bool complete = false;
  if (final && !found.desync) {
    const auto [ours, theirs] = *final;
    // A claim needs a score that agrees with it: victory at 13-9 is complete, victory at 12-12 or
    // 9-13 is not. Drift and a stale anchor count only when no end screen was seen, since then the
    // score is the sole evidence.
    if (claim == EndScreenClaim::victory) complete = ours > theirs;
    else if (claim == EndScreenClaim::defeat) complete = ours < theirs;
    else complete = is_terminal_score(summary.mode, ours, theirs) && !found.drift && !found.stale_anchor;
  }
  log::info("finalize",
            "tamamlanma: matchComplete={} endReason={} (iddia={}, final={}, mode='{}', drift={}, bayat_çapa={}, "
            "desync={})",
            core::bool_text(complete), request.end_reason, claim_text(claim), final_pair_text(final), summary.mode,
            core::bool_text(found.drift), core::bool_text(found.stale_anchor), core::bool_text(found.desync));
  // Logging only; the completeness decided above is not changed by what the progression screen
  // suggests.
  if (!complete && request.end_reason == "progression") {
    const bool flagged = coach::progression_end_flag({complete, request.end_reason});
    log::info("finalize",
              "(D4b) skor doğrulanmadı (ilerleme ekranı görüldü, final {} terminal değil / drift / DESYNC) — gövdeye "
              "scoreUnverified: {} (backend tahmini yalnız kendi bayrağıyla; masaüstü sonuç TAHMİN ETMEZ)",
              final_pair_text(final), flagged ? "true" : "GÖNDERİLMEDİ (ORVEK_SCORE_UNVERIFIED=0)");
  }
  return complete;
}

// Step 21: the ledger compared with the report's final score.
void check_ledger(const std::vector<RoundFeedback>& rows, const MatchSummary& summary) {
  if (!summary.from_live_state) return;
  std::optional<detection::ReportScore> report_score;
  if (const auto final = final_pair(rows)) report_score = detection::ReportScore{final->first, final->second};
  // The observation text carries its own tag.
  log::info("", "{}", detection::log_ledger_observation(rows.size(), report_score));
  if (rows.empty()) return;
  // Uses the last row alone, unlike final_pair above, so the history is not reconciled against a
  // score from an earlier round.
  if (const auto pair = parse_score_pair(rows.back().score)) {
    (void)detection::reconcile_round_history(pair->first, pair->second);
  }
}

// The match's report id: the one the match was given, or a new one, so the
// report can always be queued and deduplicated. Never empty: a report
// without an id could not be queued, and a failed post would lose it.
std::string report_id_of_match() {
  auto& state = MatchReportState::instance();
  if (!state.is_damaged()) {
    if (std::string id = state.match_id(); !id.empty()) return id;
  }
  std::string id;
  if (auto issued = random_uuid_v4()) {
    id = std::move(*issued);
    log::info("finalize", "maçın kimliği yoktu — rapor için yeni kimlik: {}", id);
  } else {
    id = fallback_uuid_v4();
    log::warn("finalize", "rastgele kaynak kimlik vermedi ({}) — rapor için yedek kimlik: {}", issued.error().detail, id);
  }
  // Stored so that a later finalisation of the same match finds this id instead of drawing
  // another. A damaged state is neither read nor written, and the id then lives only in the
  // returned text.
  if (!state.is_damaged()) state.set_match_id(id);
  return id;
}

// Leaves the owner hash unset; queue_without_token fills it in on the path that has no login.
ReportJob make_report_job(std::vector<RoundFeedback> rows, coach::UiMatchContext context, std::string match_id,
                   std::string token, const FinalizeRequest& request, bool complete, const MatchSummary& summary,
                   std::uint64_t watch_gen, FinalizePorts& ports) {
  ReportJob job;
  job.rows = std::move(rows);
  job.context = std::move(context);
  job.match_id = std::move(match_id);
  job.token = std::move(token);
  job.end_reason = request.end_reason;
  job.match_complete = complete;
  job.app_version = ports.app_version();
  job.round_end_causes = summary.round_end_causes;
  job.watch_gen = watch_gen;
  job.no_ui_events = request.no_ui_events;
  return job;
}

// No login to post with: the report goes to the queue under the account
// last seen signed in, before the caller's reset drops the rows.
void queue_without_token(ReportJob job, FinalizePorts& ports) {
  job.owner_hash = ports.last_known_account_hash();
  // Without a real account the report could not be assigned to anyone, so it is dropped with a
  // warning rather than queued.
  if (job.owner_hash.empty() || job.owner_hash == "anon") {
    log::warn("finalize", "oturum yok ve bilinen hesap yok — {} round'luk maç raporu kaydedilemedi (match_id={})",
              job.rows.size(), job.match_id);
    return;
  }
  const auto queued = ports.queue_report(job);
  if (!queued) {
    log::error("finalize", "oturumsuz rapor kuyruğa yazılamadı: {} (match_id={})", queued.error().detail,
               job.match_id);
    return;
  }
  log::info("finalize", "oturum yok — rapor son bilinen hesapla kuyruğa alındı (match_id={}, row id={}); oturum "
                        "açılınca A2 gönderir",
            job.match_id, queued->row_id);
}

}  // namespace

bool report_on_its_way(FinalizeOutcome outcome) {
  if (outcome == FinalizeOutcome::Dispatched) return true;
  // NotFinalized also covers an unconfirmed match or an empty row list, so the phase has to show
  // that another run's report is still pending.
  return outcome == FinalizeOutcome::NotFinalized &&
         session_state().report_phase.load() == static_cast<std::uint8_t>(ReportPhase::pending);
}

FinalizeOutcome finalize_match(app::AppHandle& app, FinalizeRequest request, FinalizePorts& ports) {
  auto& session = session_state();
  // A detached run carries generation 0 in its job and checks request.loop_gen after the wait
  // instead; 0 there means no check.
  const std::uint64_t watch_gen = request.detached ? 0 : session.watch_gen.load();
  auto& claims = VictoryScreenClaim::instance();
  // Read but not taken: the runs that return early below leave the claim in place.
  const EndScreenClaim entry_claim = claims.read();

  if (!detection::detection_statics().match_confirmed.load() && !request.allow_unconfirmed) {
    log::info("finalize", "skip — match not confirmed");
    return FinalizeOutcome::NotFinalized;
  }
  ports.request_auth_refresh(app, "pre_report");
  // Has to precede the wait, because it marks an AI call that is still in flight, and the flush
  // after the wait needs its result.
  const FinalizeRelabel relabel = retro_relabel(request, ports);
  ports.wait_ai_call_idle("FINALIZE", request.stop);
  // A start during the wait queued this match and reset every shared
  // record for the new session: nothing here is this match's any more.
  const std::uint64_t asking_gen = request.detached ? request.loop_gen : watch_gen;
  if (asking_gen != 0 && asking_gen != session.watch_gen.load()) {
    log::info("finalize", "bekleme sırasında yeni izleme oturumu başladı (gen={} → {}) — maç yeniden başlatmada "
                          "kuyruklandı, sonlandırma atlandı",
              asking_gen, session.watch_gen.load());
    return FinalizeOutcome::NotFinalized;
  }
  flush_parked_answer(request, relabel, ports);
  // The rows are copied next: a round whose call ended without an answer,
  // or never started, gets its placeholder card and so its row first.
  if (!request.rows) {
    if (coach::DeliveryPorts* delivery = ports.card_delivery()) {
      (void)deliver_unanswered_rounds(*delivery, request.context ? *request.context : ports.ui_match_context());
    }
  }
  // The AI call is idle by now, so nothing parks between the take above and this.
  coach::FeedbackSlots::instance().clear();

  std::vector<RoundFeedback> rows = request.rows ? std::move(*request.rows) : report_round_list().copy();
  if (rows.empty()) {
    log::info("finalize", "skip — no rounds collected");
    return FinalizeOutcome::NotFinalized;
  }
  const MatchSummary summary = request.summary ? *request.summary : summarize_match_state();
  const std::uint32_t threshold = mode_threshold(summary.mode);
  const ScoreFindings found = settle_score(rows, summary, entry_claim, threshold);
  coach::UiMatchContext context = request.context ? *request.context : ports.ui_match_context();
  const std::string mode_key = core::ascii_lower(summary.mode);
  const bool roundless = is_roundless_mode_key(mode_key);

  std::string token = ports.auth_token();
  if (token.empty()) {
    log::info("finalize", "skip — no auth token");
    // The latch is only read here, so queueing without a login does not set it. When it is already
    // set, another run has claimed the report and nothing more is queued.
    if (!roundless && !session.report_latch.load()) {
      apply_victory_screen(rows, request, entry_claim, found, summary, threshold, context);
      const bool complete = decide_completeness(rows, request, entry_claim, found, summary);
      context = fill_report_context(std::move(context), summary);
      vote_report_side(context, rows, "FINALIZE");
      queue_without_token(make_report_job(std::move(rows), std::move(context), report_id_of_match(), {}, request, complete,
                                   summary, watch_gen, ports),
                          ports);
    }
    return FinalizeOutcome::NotFinalized;
  }
  // Placed after the row and token checks, so a run with nothing to send does not use up the
  // match's single report.
  if (session.report_latch.exchange(true)) {
    log::info("finalize", "skip — report already sent for this match (latch)");
    return FinalizeOutcome::NotFinalized;
  }
  if (const EndScreenClaim taken = claims.take(); taken != entry_claim) {
    log::warn("finalize",
              "ekran iddiası girişten sonra değişti — rapor giriş değeriyle ({}) tutarlı gidiyor (DESYNC/doldurma aynı "
              "değerle hesaplandı; Y20)",
              claim_text(entry_claim));
  }
  // Set before the remaining work so that report_on_its_way can answer for a racing caller that
  // lost the latch.
  session.report_phase.store(static_cast<std::uint8_t>(ReportPhase::pending));

  apply_victory_screen(rows, request, entry_claim, found, summary, threshold, context);
  const bool complete = decide_completeness(rows, request, entry_claim, found, summary);
  check_ledger(rows, summary);
  context = fill_report_context(std::move(context), summary);
  vote_report_side(context, rows, "FINALIZE");

  auto& report_state = MatchReportState::instance();
  // Reached with the latch held, so a mode without rounds is settled once; the phase leaves
  // pending and the id is dropped, since no report will use it.
  if (roundless) {
    log::info("finalize", "skip report — round-less mode '{}' (round-rapor anlamsız)", mode_key);
    session.report_phase.store(static_cast<std::uint8_t>(ReportPhase::skipped));
    if (!report_state.is_damaged()) report_state.clear_match_id();
    return FinalizeOutcome::SkippedRoundless;
  }
  std::string match_id = report_id_of_match();
  log::info("finalize", "dispatching report — {} rounds, match_id={}", rows.size(), match_id);
  const bool started = ports.dispatch_report(app, make_report_job(std::move(rows), std::move(context), std::move(match_id),
                                                                 std::move(token), request, complete, summary,
                                                                 watch_gen, ports));
  // The job already owns its copy of the id. Clearing the shared one keeps the next match from
  // reporting under it, whether a thread started or the report was queued.
  if (!report_state.is_damaged()) report_state.clear_match_id();
  // The page already heard "match-report-failed"; it must not read "report pending" next.
  return started ? FinalizeOutcome::Dispatched : FinalizeOutcome::Queued;
}

}  // namespace orvek::watch
