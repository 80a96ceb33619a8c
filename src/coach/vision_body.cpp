/*
 * Turns the facts of a round into the JSON body of a vision request and makes the small decisions
 * before and after the send. build_vision_body joins the round keys, history and match context;
 * is_death_request decides both whether the extra death keys go in and whether an Idempotency-Key
 * is considered. vision_body_for_log derives a cleaned text from the finished body. Once an answer
 * is there, the remaining functions detect a replay, word a parse error or fill gaps in the
 * feedback. Nothing here keeps state between calls.
 */
#include "coach/vision_body.h"

#include <algorithm>
#include <array>
#include <limits>

#include "coach/language_choice.h"
#include "core/text.h"
#include "ocr/log_safe_text.h"

namespace orvek::coach {

namespace {

constexpr std::size_t kHistoryRounds = 12;
constexpr std::size_t kRawBodyBytes = 300;
// A larger reading is not clamped: it drops the whole group of combat keys.
constexpr std::uint32_t kMaxSentDamage = 2000;
constexpr std::uint32_t kMaxKeyRound = 999;
// Works as an allow-list: a frame kind not named here is left out of the body, and the request
// still goes out.
constexpr std::array<std::string_view, 5> kFrameKinds = {"alive", "unknown", "spectating", "death-screen",
                                                         "post-death-candidate"};

// The first keys go out even when empty or false. Most of the others appear only when known, with
// empty text, 0 or nullopt standing for "not read", so a new optional fact needs such a guard too.
void put_round_keys(core::Json& body, const VisionRoundFacts& facts, bool death_request) {
  body["round"] = facts.round;
  body["score"] = facts.score;
  body["result"] = facts.result;
  body["died"] = facts.died;
  body["deathTiming"] = facts.death_timing;
  body["bannerType"] = facts.banner_type;
  body["combatReportVisible"] = facts.combat_report_visible;
  body["scoreChanged"] = facts.score_changed;
  // This flag is constant and ultReady is written only when true, so false goes out as a missing
  // ultReady.
  body["ultReadyReliable"] = true;
  if (facts.ult_ready) body["ultReady"] = true;
  if (!facts.killer_info.empty()) body["killerInfo"] = facts.killer_info;
  if (!facts.death_location.empty()) body["deathLocation"] = facts.death_location;
  // One non-zero count sends both: 0 allies against 3 enemies is a real reading, while 0 and 0
  // counts as not read.
  if (facts.allies_alive != 0 || facts.enemies_alive != 0) {
    body["alliesAlive"] = facts.allies_alive;
    body["enemiesAlive"] = facts.enemies_alive;
  }
  if (!facts.death_angle.empty()) body["deathAngle"] = facts.death_angle;
  if (facts.credits != 0) body["credits"] = facts.credits;
  if (!facts.economy_type.empty() && facts.economy_type != "unknown") body["economyType"] = facts.economy_type;
  // Tests the optional, not its value: a known false is sent, and only nullopt leaves the key out.
  if (facts.spike_planted) body["spikePlanted"] = *facts.spike_planted;
  if (facts.health_at_death != 0) {
    body["healthAtDeath"] = facts.health_at_death;
    // The sample age counts steps of 6 s, so 3 becomes 18. The product is formed in 64 bits and
    // capped, because 800,000,000 steps would wrap around in 32 bits.
    const std::uint64_t age = std::uint64_t{facts.hp_sample_age} * 6;
    body["hpSampleAgeSec"] = static_cast<std::uint32_t>(std::min<std::uint64_t>(age, 4'294'967'295ULL));
  }
  if (facts.round_timer_at_death != 0) body["roundTimerAtDeath"] = facts.round_timer_at_death;
  if (!facts.player_route.empty()) {
    body["playerRoute"] = facts.player_route;
    body["routeConfidence"] = "medium";
  }
  if (!death_request) return;

  // At 600 s the age is still sent; at 601 s only the age is dropped, since the location itself
  // was already written above.
  if (!facts.death_location.empty() && facts.death_location_age_sec && *facts.death_location_age_sec <= kMaxSentAgeSec) {
    body["deathLocationAgeSec"] = *facts.death_location_age_sec;
  }
  // Here a stale age drops the location as well. Trimming serves only the blank test; the text is
  // sent untrimmed.
  if (facts.last_seen_location && !core::trim_ascii(*facts.last_seen_location).empty() &&
      facts.last_seen_location_age_sec <= kMaxSentAgeSec) {
    body["lastSeenLocation"] = *facts.last_seen_location;
    body["lastSeenLocationAgeSec"] = facts.last_seen_location_age_sec;
  }
  if (facts.frame_kind &&
      std::find(kFrameKinds.begin(), kFrameKinds.end(), *facts.frame_kind) != kFrameKinds.end()) {
    body["frameKind"] = *facts.frame_kind;
  }
  if (facts.match_point_round) body["matchPointRound"] = true;
  if (facts.half_end_round) body["halfEndRound"] = true;
  if (facts.combat_facts && facts.combat_facts->dealt_damage <= kMaxSentDamage) {
    body["dealtDamageBeforeDeath"] = facts.combat_facts->dealt_damage;
    body["gotKillBeforeDeath"] = facts.combat_facts->got_kill;
    body["gotAssistBeforeDeath"] = facts.combat_facts->got_assist;
  }
}

void put_match_context(core::Json& body, const UiMatchContext& context) {
  const auto put = [&](const char* key, const std::string& value) {
    if (!value.empty()) body[key] = value;
  };
  put("map", context.map);
  put("agent", context.agent);
  put("rank", context.rank);
  put("mode", context.mode);
  put("side", context.side);
  if (!context.enemy_comp.empty()) body["enemyComp"] = context.enemy_comp;
}

bool is_hex_lower(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

core::Json build_vision_body(const VisionBodyInput& input) {
  const auto& facts = input.facts;
  const bool death_request = is_death_request(facts);

  core::Json body = core::Json::object();
  body["maxTokens"] = kVisionMaxTokens;
  body["lang"] = request_lang(input.feedback_english);
  // The presence of the string alone decides whether an image goes out. The format is fixed, so
  // the caller must supply base64 of a JPEG.
  if (input.image_base64) {
    body["image"] = *input.image_base64;
    body["imageFormat"] = "image/jpeg";
  }
  if (facts) put_round_keys(body, *facts, death_request);
  if (input.pattern_context && !input.pattern_context->empty()) body["patternContext"] = *input.pattern_context;
  if (!input.round_history.empty()) body["roundHistory"] = build_round_history(input.round_history, death_request);
  if (input.match_context) put_match_context(body, *input.match_context);
  if (input.match_id && !input.match_id->empty()) body["matchId"] = *input.match_id;
  return body;
}

core::Json build_round_history(const std::vector<detection::RoundRecord>& ledger, bool death_request) {
  core::Json history = core::Json::array();
  // With 15 records this starts at index 3 and sends 3 to 14 in ledger order. The size test keeps
  // the unsigned subtraction from wrapping on a short ledger.
  const std::size_t first = ledger.size() > kHistoryRounds ? ledger.size() - kHistoryRounds : 0;
  for (std::size_t i = first; i < ledger.size(); ++i) {
    const auto& record = ledger[i];
    // The confidence is no measurement: it only says whether a position text exists.
    core::Json entry = {
        {"round_index", record.round_index},
        {"died", record.died},
        {"death_position", record.death_position},
        {"position_confidence", record.death_position.empty() ? "low" : "high"},
        {"death_type", record.death_type},
    };
    if (death_request && !record.death_position.empty() && record.death_position_age_sec &&
        *record.death_position_age_sec <= kMaxSentAgeSec) {
      entry["death_position_age_sec"] = *record.death_position_age_sec;
    }
    history.push_back(std::move(entry));
  }
  return history;
}

// Works on its own copy, so masking the image and cleaning the texts leaves the body that is sent
// unchanged.
std::string vision_body_for_log(core::Json body) {
  body["image"] = body.contains("image") ? "[BASE64_OMITTED]" : "[SKIPPED:survived_round]";
  // These members hold what the readers saw on screen, names of other
  // players among it; the log gets their cleaned form only.
  for (const char* key : {"killerInfo", "deathLocation", "deathAngle", "playerRoute", "lastSeenLocation",
                          "patternContext"}) {
    // Uses find because operator[] would add a missing key as null, and the log would then show
    // members that were not sent.
    const auto it = body.find(key);
    if (it != body.end() && it->is_string()) *it = ocr::clean_ocr_text(it->get<std::string>());
  }
  if (auto history = body.find("roundHistory"); history != body.end()) {
    for (auto& entry : *history) entry["death_position"] = ocr::clean_ocr_text(entry.value("death_position", ""));
  }
  return core::dump_json(body);
}

bool is_lower_uuid_v4(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Comparing the two truths rejects both a missing hyphen at its place and a stray one
    // elsewhere.
    if (hyphen_place != (text[i] == '-')) return false;
    if (!hyphen_place && !is_hex_lower(text[i])) return false;
  }
  // The length check above makes indexes 14 and 19 valid. Index 14 holds the version digit and 19
  // the variant, whose two top bits 10 allow just 8, 9, a and b.
  const char variant = text[19];
  return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

IdempotencyDecision decide_idempotency_key(const std::optional<VisionRoundFacts>& facts,
                                           const std::optional<std::string>& match_id) {
  // Returns neither key nor reason, which tells the caller to log nothing. Passing this test also
  // guarantees that `facts` holds a value for the dereferences below.
  if (!is_death_request(facts)) return {};
  if (!match_id || match_id->empty()) return {std::nullopt, "matchId yok"};
  if (!is_lower_uuid_v4(*match_id)) return {std::nullopt, "matchId biçimi (küçük harf UUID v4 değil)"};
  if (facts->round > kMaxKeyRound) return {std::nullopt, "round 0..999 dışında"};
  if (!facts->death_seq) return {std::nullopt, "ölüm kimliği (deathSeq) yok"};
  // Round 7 with death number 3 gives the match id followed by ":7:3". Repeating the request for
  // one death yields the same key, while another death number in that round yields a different
  // one.
  return {*match_id + ":" + std::to_string(facts->round) + ":" + std::to_string(*facts->death_seq), {}};
}

// Only a JSON true counts: the text "true", the number 1 and a body that does not parse all give
// false. The type is tested first because get<bool> throws on other types.
bool is_idempotent_replay(std::string_view body) {
  const auto parsed = core::parse_json(body);
  if (!parsed || !parsed->is_object()) return false;
  const auto it = parsed->find("idempotentReplay");
  return it != parsed->end() && it->is_boolean() && it->get<bool>();
}

AiError parse_vision_response(std::string_view parser_error, std::string_view body) {
  return InvalidResponse{"Failed to parse vision response: " + std::string(parser_error) +
                             " — raw: " + std::string(core::cut_utf8(body, kRawBodyBytes)),
                         "ai_invalid_json"};
}

void adjust_vision_answer(RoundFeedback& answer, const std::optional<VisionRoundFacts>& facts) {
  // Done before the facts are tested, so the evidence is dropped even when there are no facts.
  // Below, a value from the service wins, and the round's own reading fills only an empty field.
  answer.death_evidence.reset();
  if (!facts) return;
  if (answer.death_location.empty() && !facts->death_location.empty()) answer.death_location = facts->death_location;
  if (answer.killer_info.empty() && !facts->killer_info.empty()) answer.killer_info = facts->killer_info;
}

}  // namespace orvek::coach
