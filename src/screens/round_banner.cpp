/*
 * Turns the text recognised in the banner area into a round result and passes along what else that
 * text reveals. The text is folded into two forms, matched against word groups, and the groups are
 * reduced to an end kind, a side hint and finally a reading with label and strength. That part
 * works on the text alone; the frame-level entry points wrap it, clear the per-call flags first
 * and apply the flags and link calls afterwards. Buy-phase titles and lobby sightings are taken
 * from the raw text before classification, so its length rejection does not stop the titles.
 */
#include "screens/round_banner.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/log.h"
#include "ocr/agent_names.h"
#include "ocr/banner_words.h"
#include "ocr/buy_phase.h"
#include "ocr/hud_words.h"
#include "ocr/lobby_evidence.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_budget.h"
#include "ocr/region_recognizer.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "screens/screen_text.h"

namespace orvek::screens {
namespace {

constexpr std::string_view kTag = "OCR-BANNER";
// Round banners are short; longer text in the banner area is something else.
constexpr std::size_t kMaxBannerBytes = 80;
constexpr std::size_t kLogChars = 120;
// Side hints carry views of these two constants, which have static storage, so a hint stays valid
// after the text it came from is gone.
constexpr std::string_view kAttacking = "attacking";
constexpr std::string_view kDefending = "defending";

using Words = std::span<const std::string_view>;

// The forms one banner text is compared in, each built once.
struct BannerForms {
  std::string folded;   // the raw text with Turkish letters folded
  std::string letters;  // letters only
};

// A word group: one of its words in the folded text or, failing that, one of
// its compact words in the letters-only text.
bool has_group(const BannerForms& forms, Words words, Words compact = {}) {
  return ocr::contains_any_substring(forms.folded, words) || ocr::contains_any_substring(forms.letters, compact);
}

bool has_fragment(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

// "ace" standing alone: no ASCII letter right before or after one of its
// occurrences, or the letters-only text starts with it.
bool has_bare_ace(const BannerForms& forms) {
  constexpr std::string_view kAce = "ace";
  const auto is_letter_at = [&](std::size_t at) {
    // The bounds check lets a match at the very end of the text count as having no letter after
    // it.
    return at < forms.folded.size() && ocr::is_ascii_letter(static_cast<unsigned char>(forms.folded[at]));
  };
  // The search restarts one byte after each hit, so an embedded match does not hide a later bare
  // one. In "place ace" the hit at 2 fails because of the "l" before it; the hit at 6 has a space
  // before it and the end after it, so it counts. The at > 0 test keeps at - 1 from wrapping
  // around.
  for (std::size_t at = forms.folded.find(kAce); at != std::string::npos; at = forms.folded.find(kAce, at + 1)) {
    if (!(at > 0 && is_letter_at(at - 1)) && !is_letter_at(at + kAce.size())) return true;
  }
  // Catches a word broken up by spaces: "a c e" has no "ace" in the folded text, but its
  // letters-only form begins with it.
  return forms.letters.starts_with(kAce);
}

// Accepts one telling fragment by itself or either of two pairs whose halves must both be present.
// A notice speaks for the attacking side, since only attackers carry and plant the spike.
bool spike_carrier_notice(std::string_view letters) {
  if (ocr::contains_any_substring(letters, ocr::SPIKE_CARRIER_FRAGMENTS)) return true;
  if (has_fragment(letters, ocr::SPIKE_CARRIER_YOU_HAVE) && has_fragment(letters, ocr::SPIKE_CARRIER_SPIKE_CUT)) {
    return true;
  }
  return has_fragment(letters, ocr::SPIKE_CARRIER_TEAMMATE) &&
         ocr::contains_any_substring(letters, ocr::SPIKE_PLANTING_FRAGMENTS);
}

// Independent findings about one text; several can be true at once, even contradictory ones such
// as won and lost. The functions below resolve the conflicts, so nothing is dropped here.
struct Groups {
  bool team_destroyed = false;  // TY: "takim yok edildi"
  bool massacred = false;       // K: "kiyima ugradi"
  bool clutch = false;
  bool flawless = false;
  bool ace = false;
  bool thrifty = false;
  bool won = false;
  bool lost = false;
  bool team = false;
  bool defused = false;
  bool detonated = false;

  // A modifier does not name the winner, which is why decide() treats one without a won or lost
  // word separately.
  [[nodiscard]] bool modifier() const { return clutch || flawless || ace || thrifty; }
};

Groups evaluate_groups(const BannerForms& forms) {
  Groups g;
  g.team_destroyed = has_group(forms, ocr::BANNER_TEAM_DESTROYED_WORDS, ocr::BANNER_TEAM_DESTROYED_COMPACT);
  g.massacred = has_group(forms, ocr::BANNER_MASSACRE_WORDS, ocr::BANNER_MASSACRE_COMPACT);
  g.clutch = has_group(forms, ocr::BANNER_CLUTCH_WORDS, ocr::BANNER_CLUTCH_COMPACT);
  g.flawless = has_group(forms, ocr::BANNER_FLAWLESS_WORDS, ocr::BANNER_FLAWLESS_COMPACT);
  g.ace = has_group(forms, ocr::BANNER_ACE_WORDS, ocr::BANNER_ACE_COMPACT) || has_bare_ace(forms);
  g.thrifty = has_group(forms, ocr::BANNER_THRIFTY_WORDS, ocr::BANNER_THRIFTY_COMPACT);
  // Won and lost are looked up in the folded text alone, with no compact fallback. When both stay
  // false, decide() has to work from the modifier or the subline.
  g.won = ocr::contains_any_substring(forms.folded, ocr::ROUND_WON_WORDS);
  g.lost = ocr::contains_any_substring(forms.folded, ocr::ROUND_LOST_WORDS);
  // Either Turkish elimination phrase also sets the general team flag, so end_kind_of() sees an
  // elimination without knowing the phrases.
  g.team = g.massacred || g.team_destroyed ||
           has_group(forms, ocr::BANNER_TEAM_ELIMINATED_WORDS, ocr::BANNER_TEAM_ELIMINATED_COMPACT) ||
           has_group(forms, ocr::BANNER_TEAM_WORDS, ocr::BANNER_TEAM_COMPACT_FRAGMENTS);
  g.defused = has_group(forms, ocr::BANNER_DEFUSED_WORDS, ocr::BANNER_DEFUSED_COMPACT);
  g.detonated = has_group(forms, ocr::BANNER_DETONATED_WORDS, ocr::BANNER_DETONATED_COMPACT);
  return g;
}

RoundEndKind end_kind_of(const Groups& g) {
  // Exactly one kind of ending must be present. A text with both a team and a defuse word sums to
  // 2 and gives none, as does a sum of 0, rather than picking one of them.
  if (static_cast<int>(g.team) + static_cast<int>(g.defused) + static_cast<int>(g.detonated) != 1) {
    return RoundEndKind::none;
  }
  if (g.team) return RoundEndKind::elimination;
  return g.defused ? RoundEndKind::spike_defused : RoundEndKind::spike_detonated;
}

// Who planted or defused tells the side: the winners of a detonation and the
// losers of a defuse attacked.
std::optional<BannerSideHint> side_hint_of(const Groups& g, RoundEndKind end, bool notice) {
  // Reading both result words makes both of these false, so the result then gives no side and only
  // a carrier notice can.
  const bool won_only = g.won && !g.lost;
  const bool lost_only = g.lost && !g.won;
  if (won_only && end == RoundEndKind::spike_detonated) return BannerSideHint{kAttacking, !notice};
  if (won_only && end == RoundEndKind::spike_defused && !notice) return BannerSideHint{kDefending, true};
  if (lost_only && end == RoundEndKind::spike_defused) return BannerSideHint{kAttacking, !notice};
  if (lost_only && end == RoundEndKind::spike_detonated && !notice) return BannerSideHint{kDefending, true};
  // Reached with a notice when the result did not already imply attacking. For example, won plus
  // defused plus notice skips the defending branch above and ends here as attacking, with
  // notice_absent false: the notice outweighs the result.
  if (notice) return BannerSideHint{kAttacking, false};
  return std::nullopt;
}

// The decision on the groups; nothing, or a reading without its label.
std::optional<BannerReading> decide(const BannerForms& forms, const Groups& g, bool& hold_slot) {
  // A modifier with no result word needs proof of whose team fell. An eliminated word together
  // with an enemy word gives a win, as does the Turkish team-destroyed phrase unless the massacre
  // phrase, which belongs to losses, was read too.
  if (g.modifier() && !g.won && !g.lost) {
    const bool eliminated = has_group(forms, ocr::BANNER_ELIMINATED_WORDS, ocr::BANNER_ELIMINATED_COMPACT);
    const bool enemy = ocr::contains_any_substring(forms.folded, ocr::BANNER_ENEMY_WORDS);
    if ((eliminated && enemy) || (g.team_destroyed && !g.massacred)) {
      log::info(kTag,
                "★ modifier + ENEMY TEAM ELIMINATED (clutch={} flawless={} ace={} thrifty={} tr_yok_edil={}) — WIN",
                g.clutch, g.flawless, g.ace, g.thrifty, g.team_destroyed);
      // The positional values are label, won, ambiguous, weak and end kind. Label and end kind are
      // left empty throughout this function because classify_banner_text() fills them in
      // afterwards.
      return BannerReading{{}, true, false, false, {}};
    }
    if (enemy) {
      log::info(kTag, "modifier + bare enemy marker — AMBIGUOUS, caller must verify via score direction");
    } else {
      log::info(kTag,
                "modifier-only banner (clutch={} flawless={} ace={} thrifty={}) — AMBIGUOUS (either team), "
                "caller must verify",
                g.clutch, g.flawless, g.ace, g.thrifty);
    }
    // The win here is provisional: ambiguous is set, so the winner must not be used until the
    // score confirms it.
    return BannerReading{{}, true, true, false, {}};
  }
  // If both words were read, won takes precedence. A banner with a modifier and a result word also
  // ends here and still gets the modifier as its label.
  if (g.won || g.lost) return BannerReading{{}, g.won, false, false, {}};

  // From here on there is neither a modifier nor a result word, so the winner is inferred from the
  // subline. If both Turkish phrases were read, neither of the next two branches applies and the
  // general elimination tests decide.
  const bool team_eliminated = has_group(forms, ocr::BANNER_TEAM_ELIMINATED_WORDS, ocr::BANNER_TEAM_ELIMINATED_COMPACT);
  const bool enemy = has_group(forms, ocr::BANNER_ENEMY_NO_WORD_WORDS, ocr::BANNER_ENEMY_NO_WORD_COMPACT);
  if (g.team_destroyed && !g.massacred) {
    log::info(kTag, "★ TR 'takim yok edildi' (kazanç alt satırı, takım bağlamlı) → WIN");
    return BannerReading{{}, true, false, false, {}};
  }
  if (g.massacred && !g.team_destroyed) {
    log::info(kTag, "★ TR 'kıyıma uğradı' (yalnız kayıp banner'ında geçer) → LOSS");
    return BannerReading{{}, false, false, false, {}};
  }
  // Must come before the plain team-eliminated test below, which would otherwise turn an enemy
  // elimination into a loss.
  if (team_eliminated && enemy) {
    log::info(kTag, "★ team-eliminated + enemy → WIN inferred (lost letters mis-read, enemy keyword intact)");
    return BannerReading{{}, true, false, false, {}};
  }
  if (team_eliminated) {
    log::info(kTag,
              "★ team-eliminated WITHOUT enemy → LOSS inferred (your-team-eliminated, lost word mis-read) — "
              "negatif çıkarım, STRONG değil");
    // Marked weak because it rests on the enemy word being absent, which a misread could also
    // cause; is_strong() refuses such a reading.
    return BannerReading{{}, false, false, true, {}};
  }
  if (has_group(forms, ocr::BANNER_PARTIAL_WORDS, ocr::BANNER_PARTIAL_COMPACT)) {
    log::info(kTag, "partial banner text (no win/loss keyword yet) — holding window slot");
    hold_slot = true;
  }
  return std::nullopt;
}

bool is_strong(const BannerForms& forms, const Groups& g, const BannerReading& reading) {
  // Tested first, because the words behind a weak loss could otherwise satisfy one of the marker
  // tests below.
  if (reading.weak) return false;
  // This covers ambiguous readings too, so strong and ambiguous can both be set and a caller has
  // to look at both.
  if (g.modifier()) return true;
  if (has_group(forms, ocr::BANNER_TEAM_MARKER_WORDS, ocr::BANNER_TEAM_MARKER_COMPACT)) return true;
  if (g.won && !g.lost && ocr::contains_any_substring(forms.letters, ocr::BANNER_TEAM_DESTROYED_CUT)) return true;
  // A spike ending strengthens a loss only; a win with a spike ending needs one of the markers
  // above.
  return g.lost && !g.won &&
         (reading.end_kind == RoundEndKind::spike_defused || reading.end_kind == RoundEndKind::spike_detonated);
}

std::string_view label_of(const Groups& g, bool won) {
  // The order is the precedence: a text with both clutch and ace is labelled "clutch". Won or lost
  // appears only when no modifier was read.
  if (g.clutch) return "clutch";
  if (g.flawless) return "flawless";
  if (g.ace) return "ace";
  if (g.thrifty) return "thrifty";
  return won ? "won" : "lost";
}

// Returns true when the text was rejected.
bool reject_non_banner(std::string_view raw, BannerClassification& out) {
  if (ocr::is_overlay_text(raw)) {
    log::warn(kTag, "REJECTED: ORVEK overlay text");
  } else if (ocr::is_dev_noise_text(raw)) {
    log::warn(kTag, "REJECTED: non-game text detected");
  } else if (raw.size() > kMaxBannerBytes) {
    // The size is in bytes, so a Turkish letter that takes two bytes in UTF-8 counts twice.
    // Exactly 80 bytes still pass; 81 are rejected.
    log::warn(kTag, "REJECTED: text too long ({} chars) — likely non-game content", raw.size());
  } else {
    return false;
  }
  out.rejected = true;
  // Rejected text says nothing about the round, so the slot is held instead of being given up
  // because of it.
  out.hold_slot = true;
  return true;
}

void apply_effects(const BannerClassification& result, BannerRecordLink& link) {
  auto& flags = BannerFlags::instance();
  // Stands outside the rejection check and is only ever set here, never cleared, so a later text
  // without a progression word cannot undo it before the step takes it.
  if (result.progression) flags.progression_text_seen.store(true);
  if (!result.rejected) {
    if (result.map) link.map_named(*result.map);
    if (result.spike_planted) link.spike_planted();
    if (result.side_hint && !result.ability_notice) {
      link.side_hint(result.side_hint->side, result.side_hint->notice_absent);
    }
  }
  // Stored on every call, true or false, so these two flags describe the latest text alone.
  flags.strong_hit.store(result.strong);
  flags.hold_slot.store(result.hold_slot);
}

}  // namespace

BannerFlags& BannerFlags::instance() {
  static BannerFlags flags;
  return flags;
}

void BannerFlags::reset_for_test() {
  hold_slot.store(false);
  strong_hit.store(false);
  buy_words_seen.store(false);
  progression_text_seen.store(false);
}

BannerTitleMarks banner_title_marks(std::string_view raw, bool buy_phase_words) {
  BannerTitleMarks marks;
  // Without buy-phase words or game text both marks stay false, so a stray fragment in some other
  // text announces no title.
  if (!buy_phase_words || !is_game_text(raw)) return marks;
  const std::string folded = ocr::fold_lower(raw);
  const std::vector<std::string_view> tokens = ocr::alphanumeric_tokens(folded);
  std::string alphanumeric;
  // Joining the tokens lets a fragment match across spaces and punctuation: "match point" becomes
  // "matchpoint". The tokens are views into folded, which must therefore outlive them.
  for (const std::string_view token : tokens) alphanumeric.append(token);
  // These entries must equal a whole token, so they do not match inside a longer word as the
  // fragments do.
  const auto is_match_point_token = [](std::string_view token) {
    return std::find(ocr::MATCH_POINT_TOKENS.begin(), ocr::MATCH_POINT_TOKENS.end(), token) !=
           ocr::MATCH_POINT_TOKENS.end();
  };
  marks.match_point = ocr::contains_any_substring(alphanumeric, ocr::MATCH_POINT_FRAGMENTS) ||
                      std::any_of(tokens.begin(), tokens.end(), is_match_point_token);
  marks.half_time = ocr::contains_any_substring(alphanumeric, ocr::HALF_TIME_FRAGMENTS);
  return marks;
}

BannerClassification classify_banner_text(std::string_view raw) {
  BannerClassification out;
  BannerForms forms;
  forms.folded = ocr::fold_turkish_letters(raw);
  // Runs before the rejection so that a post-match text too long for a banner still reports
  // progression.
  if (ocr::contains_any_substring(forms.folded, ocr::PROGRESSION_WORDS)) {
    log::info(kTag, "★ post-match progression text seen → match-end latch set");
    out.progression = true;
  }
  if (reject_non_banner(raw, out)) return out;

  // The order of MAP_NAMES decides when several names occur, not their position in the text. The
  // stored view refers to the table's name, not to the local forms, which end with this call.
  for (const std::string_view map : ocr::MAP_NAMES) {
    if (ocr::contains_word(forms.folded, map)) {
      out.map = map;
      break;
    }
  }
  out.spike_planted = ocr::contains_any_substring(forms.folded, ocr::BANNER_SPIKE_PLANTED_WORDS);

  if (const auto word = ocr::first_substring_in(forms.folded, ocr::BANNER_UTILITY_DESTROYED_WORDS)) {
    log::info(kTag, "yetenek-imha bildirimi ('{}' — K01) → round banner'ı DEĞİL, sınıflandırılmadı (slot tutulmaz)",
              *word);
    // Returning here keeps the notice's words away from the result groups; a map or spike plant
    // found above stays in the classification.
    out.ability_notice = true;
    return out;
  }

  // The group, carrier, decision and strength tests below all read this form, so it must be filled
  // before them.
  forms.letters = ocr::letters_only_lower(forms.folded);
  const Groups groups = evaluate_groups(forms);
  const RoundEndKind end_kind = end_kind_of(groups);
  out.side_hint = side_hint_of(groups, end_kind, spike_carrier_notice(forms.letters));

  out.reading = decide(forms, groups, out.hold_slot);
  // The side hint and the held slot survive without a reading: a carrier notice alone yields no
  // result but still hints attacking.
  if (!out.reading) return out;
  // The end kind must be set before is_strong(), which reads it to judge a loss with a spike
  // ending.
  out.reading->end_kind = end_kind;
  out.reading->label = label_of(groups, out.reading->won);
  out.strong = is_strong(forms, groups, *out.reading);
  if (out.strong) {
    log::info(kTag, "★ STRONG hit — win_or_loss + team/modifier marker present, eligible for single-frame confirm");
  }
  return out;
}

std::optional<std::string> read_round_banner_area(const capture::CaptureFrame& frame) {
  // Both scope objects are named so that they live until the read below has finished.
  const ocr::ScopedOcrCategory category(ocr::OcrProbeCategory::banner);
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::banner);
  return read_region(frame, *ocr::screen_region("round_banner"));
}

std::optional<BannerReading> classify_round_banner(const capture::CaptureFrame& frame, BannerRecordLink& link) {
  return classify_round_banner(read_round_banner_area(frame), link);
}

std::optional<BannerReading> classify_round_banner(const std::optional<std::string>& raw, BannerRecordLink& link) {
  auto& flags = BannerFlags::instance();
  // Cleared before the no-text return, so a frame without text cannot leave the previous call's
  // hold or strong hit standing. The other two flags wait for the step to take them.
  flags.hold_slot.store(false);
  flags.strong_hit.store(false);
  if (!raw) return std::nullopt;
  log::info(kTag, "text='{}'", ocr::redact_ocr_text_for_log(ocr::first_chars(*raw, kLogChars)));

  if (raw->size() <= kMaxBannerBytes && ocr::is_post_match_lobby_text(*raw)) ocr::record_lobby_sighting(*raw);
  const bool buy_words = ocr::match_buy_phase_words(*raw);
  // Set but not cleared here, so the sighting remains until the step takes it even if the next
  // text has no such words.
  if (buy_words) flags.buy_words_seen.store(true);
  const BannerTitleMarks marks = banner_title_marks(*raw, buy_words);
  if (marks.match_point) link.match_point_title();
  if (marks.half_time) link.half_time_title();
  const ocr::BuyTextReading buy = is_game_text(*raw) ? ocr::detect_buy_phase_text(*raw) : ocr::BuyTextReading{};
  // Called for every text that was read, also with false and 0 when it shows no buy phase. A round
  // number alone is enough for true, and 0 stands for no number read.
  link.buy_phase_banner(buy.buy_words || buy.round.has_value(), buy.round.value_or(0));

  const BannerClassification result = classify_banner_text(*raw);
  apply_effects(result, link);
  return result.reading;
}

}  // namespace orvek::screens
